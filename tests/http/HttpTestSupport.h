// Shared pieces of the HTTP tests: a wrapper around the real request component that records
// every call it answers, and small conversions for assertions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HttpRequestComponent.h"
#include "LoopbackServer.h"
#include "vintrel/automation/Automation.h"
#include "vintrel/text/CodePage.h"
#include "vintrel/text/Text.h"

namespace vintrel {

// One member call the component answered (calls it did not know are left out), with its
// arguments shown as text: texts as UTF-8, numbers in decimal, booleans as true/false.
struct RecordedCall {
    std::string member;
    std::vector<std::string> arguments;
};

inline std::string show(const Variant& value) {
    switch (value.kind()) {
        case Variant::Kind::empty:
            return "(empty)";
        case Variant::Kind::boolean:
            return *value.boolean() ? "true" : "false";
        case Variant::Kind::bytes:
            return "bytes:" + std::string(value.bytes()->view());
        case Variant::Kind::object:
            return "(object)";
        default:
            return text_to_utf8(variant_to_text(value));
    }
}

class RecordingComponent : public Component {
public:
    explicit RecordingComponent(std::vector<RecordedCall>& calls) : calls_(calls) {}

    DispatchResult invoke(std::string_view member, MemberAccess access,
                          std::span<const Variant> arguments) override {
        DispatchResult result = real_->invoke(member, access, arguments);
        if (result.status != DispatchStatus::no_member) {
            RecordedCall call{std::string(member), {}};
            for (const Variant& argument : arguments) {
                call.arguments.push_back(show(argument));
            }
            calls_.push_back(std::move(call));
        }
        return result;
    }

private:
    std::shared_ptr<Component> real_ = make_http_request_component();
    std::vector<RecordedCall>& calls_;
};

// While it lives, every "WinHttp.WinHttpRequest.5.1" created is a recording real one.
class RecordingRequestClass {
public:
    std::vector<RecordedCall> calls;
    int created = 0;

    // The argument lists of every call of `member`, in call order.
    [[nodiscard]] std::vector<std::vector<std::string>> arguments_of(
        std::string_view member) const {
        std::vector<std::vector<std::string>> found;
        for (const RecordedCall& call : calls) {
            if (member_is(call.member, member)) {
                found.push_back(call.arguments);
            }
        }
        return found;
    }

private:
    ComponentOverride override_{http_request_class, [this] {
                                    ++created;
                                    return std::make_shared<RecordingComponent>(calls);
                                }};
};

inline Text text(const std::string& utf8_or_ascii) {
    return Text(utf8_or_ascii);
}
inline std::string str(const Text& value) {
    return value.str();
}
inline std::string str(const Bytes& value) {
    return std::string(value.view());
}

// The Host line libcurl puts first in every request to `server`.
inline std::string host_line(const LoopbackServer& server) {
    return "Host: 127.0.0.1:" + std::to_string(server.port());
}

}  // namespace vintrel
