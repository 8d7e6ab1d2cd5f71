// A script component driven directly, so that tests can tell a failed run from one that
// gives an empty value.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScriptComponent.h"
#include "ScriptPrelude.h"
#include "vintrel/automation/Automation.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

struct Outcome {
    DispatchStatus status;
    Variant value;

    [[nodiscard]] bool done() const { return status == DispatchStatus::done; }
    // The value as UTF-8, for readable comparisons.
    [[nodiscard]] std::string text() const { return utf16_to_utf8(variant_to_utf16(value)); }
};

class ScriptSession {
public:
    // Each session sets Language to JavaScript at once, so Eval and AddCode work with no further
    // setup; if no component was made, EXPECT records it and every later call reports failed.
    ScriptSession() : component_(make_script_component()) {
        EXPECT_NE(component_, nullptr);
        if (component_ != nullptr) {
            const Variant language = Variant::from_utf16(u"JavaScript");
            component_->invoke("Language", MemberAccess::property_put, {&language, 1});
        }
    }

    Outcome add_code(std::u16string_view source) { return call("AddCode", source); }
    // A Text holds code page 936 bytes, which are converted to UTF-16 before the call.
    Outcome add_code(const Text& source) { return call("AddCode", cp936_to_utf16(source.bytes())); }
    Outcome eval(std::u16string_view source) { return call("Eval", source); }
    Outcome eval(std::string_view utf8_source) { return eval(utf8_to_utf16(utf8_source)); }
    Outcome eval(const char* utf8_source) { return eval(std::string_view(utf8_source)); }

    Component& component() { return *component_; }

private:
    // Passes the source as the single UTF-16 argument of a method call and moves the returned
    // value into the Outcome.
    Outcome call(std::string_view member, std::u16string_view source) {
        if (component_ == nullptr) {
            return {DispatchStatus::failed, {}};
        }
        const Variant argument = Variant::from_utf16(std::u16string(source));
        DispatchResult result = component_->invoke(member, MemberAccess::method, {&argument, 1});
        return {result.status, std::move(result.value)};
    }

    std::shared_ptr<Component> component_;
};

}  // namespace vintrel
