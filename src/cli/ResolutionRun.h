// One run of vintrel-resolve over its addresses: each is resolved with the run's origin and
// request settings, and its result written in input order (plain lines, or JSON lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>

#include "CommandLineOptions.h"
#include "DownloadCommand.h"
#include "vintrel/resolver/ShareLinkResolver.h"

namespace vintrel {

// The exit status when a result line could not be written.
inline constexpr int exit_output_lost = 1;

class ResolutionRun {
public:
    ResolutionRun(const CommandLineOptions& options, RequestSettings settings);

    struct Result {
        ResolutionOutcome outcome;
        int64_t milliseconds = 0;
        std::optional<DownloadReport> download;  // with --download, once resolved
    };

    // Resolves one address given in UTF-8 and, with --download, saves its file. It only reads
    // the run's settings (the progress line is shared safely), so calls for different
    // addresses may run on different threads.
    [[nodiscard]] Result resolve(const std::string& address) const;
    // Writes one address's result: call it in input order, from one thread. False when the
    // result could not be written (a full disk, a closed pipe): one line on standard error
    // says so, and the run must end at once.
    [[nodiscard]] bool report(const std::string& address, const Result& result);

    // Resolves every address `next_address` gives, up to `jobs` at once, and reports each in
    // input order as soon as every one before it is out. A result that cannot be written ends
    // the process at once with exit_output_lost, whatever is still under way.
    void resolve_all(const std::function<std::optional<std::string>()>& next_address, size_t jobs);

    void fail() { all_resolved_ = false; }
    [[nodiscard]] bool all_resolved() const { return all_resolved_; }

private:
    const CommandLineOptions& options_;
    const Text origin_;
    const RequestSettings settings_;
    const DownloadSettings download_;
    mutable ProgressBoard progress_;
    bool all_resolved_ = true;
};

// The next line of `input` that holds more than blanks, without the ASCII blanks (spaces, tabs,
// a CR before its LF) around it and a UTF-8 byte-order mark before it; nullopt at its end.
[[nodiscard]] std::optional<std::string> next_line(std::istream& input);

}  // namespace vintrel
