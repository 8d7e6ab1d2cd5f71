#include "ServiceResolution.h"

#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// The request's address, byte for byte; nobody is shown a message or an output box.
class RequestFrontEnd : public ResolutionFrontEnd {
public:
    explicit RequestFrontEnd(const std::string& address) : address_(address) {}

    Text shared_address() const override { return utf8_to_text(address_); }
    std::string shared_address_bytes() const override { return address_; }
    void show_message(const Text&) override {}
    void set_output_text(const Text&) override {}

private:
    const std::string& address_;
};

}  // namespace

ServiceResolution::ServiceResolution(std::string origin, RequestSettings settings)
    : origin_(utf8_to_text(origin)), settings_(std::move(settings)) {}

ResolutionOutcome ServiceResolution::operator()(const std::string& address) const {
    RequestFrontEnd front_end(address);
    return resolve_share_link(front_end, origin_, settings_);
}

}  // namespace vintrel
