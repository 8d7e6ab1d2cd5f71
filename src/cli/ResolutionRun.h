// One run of vintrel-resolve over its addresses: each is resolved with the run's origin and
// request settings, and its result written in input order (plain lines, or JSON lines).
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "CommandLineOptions.h"
#include "vintrel/resolver/ShareLinkResolver.h"

namespace vintrel {

class ResolutionRun {
public:
    ResolutionRun(const CommandLineOptions& options, RequestSettings settings);

    struct Result {
        ResolutionOutcome outcome;
        int64_t milliseconds = 0;
    };

    // Resolves one address given in UTF-8. It only reads the run's settings, so calls for
    // different addresses may run on different threads.
    [[nodiscard]] Result resolve(const std::string& address) const;
    // Writes one address's result: call it in input order, from one thread. False when the
    // result could not be written (a full disk, a closed pipe): one line on standard error
    // says so, and the run must end at once.
    [[nodiscard]] bool report(const std::string& address, const Result& result);

    [[nodiscard]] bool resolve_and_report(const std::string& address) {
        return report(address, resolve(address));
    }
    // Every non-empty line of `input`, a CR before its LF dropped; false as report() is.
    [[nodiscard]] bool resolve_lines(std::istream& input);

    void fail() { all_resolved_ = false; }
    [[nodiscard]] bool all_resolved() const { return all_resolved_; }

private:
    const CommandLineOptions& options_;
    const Text origin_;
    const RequestSettings settings_;
    bool all_resolved_ = true;
};

}  // namespace vintrel
