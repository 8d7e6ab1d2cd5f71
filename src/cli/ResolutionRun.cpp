#include "ResolutionRun.h"

#include <chrono>
#include <iostream>

#include "ResultReport.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// Hands the address to the resolver; the outcome comes back as a value.
class CommandLineFrontEnd : public ResolutionFrontEnd {
public:
    explicit CommandLineFrontEnd(Text address) : address_(std::move(address)) {}

    Text shared_address() const override { return address_; }
    void show_message(const Text&) override {}
    void set_output_text(const Text&) override {}

private:
    Text address_;
};

}  // namespace

ResolutionRun::ResolutionRun(const CommandLineOptions& options, RequestSettings settings)
    : options_(options), origin_(utf8_to_text(options.origin)), settings_(std::move(settings)) {}

ResolutionRun::Result ResolutionRun::resolve(const std::string& address) const {
    CommandLineFrontEnd front_end(utf8_to_text(address));
    const auto start = std::chrono::steady_clock::now();
    Result result{resolve_share_link(front_end, origin_, settings_), 0};
    result.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    return result;
}

void ResolutionRun::report(const std::string& address, const Result& result) {
    const ResolutionOutcome& outcome = result.outcome;
    all_resolved_ = outcome.resolved() && all_resolved_;
    if (options_.json) {
        std::cout << json_result_line(address, outcome, result.milliseconds) << '\n' << std::flush;
    } else if (outcome.resolved()) {
        std::cout << outcome.direct_address << '\n' << std::flush;
    } else {
        std::cerr << failure_line(address, outcome) << '\n' << std::flush;
    }
}

void ResolutionRun::resolve_lines(std::istream& input) {
    std::string line;
    while (std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            resolve_and_report(line);
        }
    }
}

}  // namespace vintrel
