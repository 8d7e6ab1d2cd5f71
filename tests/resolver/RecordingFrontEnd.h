// A front end for resolver tests: gives one share address (any bytes) and records what the
// resolver hands back, in UTF-8, and the outcome it returns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vintrel/resolver/ShareLinkResolver.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

class RecordingFrontEnd : public ResolutionFrontEnd {
public:
    explicit RecordingFrontEnd(const std::string& address)
        : address_(utf8_to_text(address)), address_bytes_(address) {}

    Text shared_address() const override { return address_; }
    std::string shared_address_bytes() const override { return address_bytes_; }
    void show_message(const Text& message) override { messages.push_back(text_to_utf8(message)); }
    void set_output_text(const Text& text) override { output = text_to_utf8(text); }

    std::vector<std::string> messages;
    std::optional<std::string> output;
    // A stand-in until the resolution's own outcome is recorded.
    ResolutionOutcome outcome = ResolutionFailure{};

private:
    Text address_;
    std::string address_bytes_;
};

// Resolves `address` against the service at `service_origin` (both UTF-8).
inline RecordingFrontEnd resolve_with(const std::string& address,
                                      const std::string& service_origin) {
    RecordingFrontEnd front_end(address);
    front_end.outcome = resolve_share_link(front_end, utf8_to_text(service_origin));
    return front_end;
}

}  // namespace vintrel
