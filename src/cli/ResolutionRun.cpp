#include "ResolutionRun.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OrderedBatch.h"
#include "ResultReport.h"
#include "TerminalText.h"
#include "vintrel/platform/Console.h"
#include "vintrel/resolver/AddressBytes.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// Hands the address to the resolver byte for byte; the outcome comes back as a value.
class CommandLineFrontEnd : public ResolutionFrontEnd {
public:
    explicit CommandLineFrontEnd(const std::string& address)
        : address_(utf8_to_text(address)), address_bytes_(address) {}

    Text shared_address() const override { return address_; }
    std::string shared_address_bytes() const override { return address_bytes_; }
    void show_message(const Text&) override {}
    void set_output_text(const Text&) override {}

private:
    Text address_;
    std::string address_bytes_;
};

// Without the ASCII blanks (space, tab, CR, LF, vertical tab, form feed) around it.
std::string_view without_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

ResolutionRun::ResolutionRun(const CommandLineOptions& options, RequestSettings settings)
    : options_(options),
      origin_(utf8_to_text(options.origin)),
      settings_(std::move(settings)),
      download_{.enabled = options.download,
                .output_dir = options.output_dir,
                .force = options.force,
                .quiet = options.quiet,
                .connections = static_cast<size_t>(options.connections)},
      progress_(options.quiet) {
    if (!options.aria2_rpc.empty()) {
        aria2_rpc_.emplace(options.aria2_rpc, options.aria2_secret, options.timeout_seconds);
    }
}

ResolutionRun::Result ResolutionRun::resolve(const std::string& address) const {
    CommandLineFrontEnd front_end(address);
    const auto start = std::chrono::steady_clock::now();
    Result result{resolve_share_link(front_end, origin_, settings_), 0, std::nullopt, std::nullopt};
    if (download_.enabled && result.outcome.resolved()) {
        if (download_interrupted()) {
            // Ctrl-C came during the resolution: the file is not saved, and the address is
            // not reported as if it were.
            result.download = interrupted_before_download(address);
        } else {
            const std::unique_ptr<DownloadObserver> progress = progress_.join();
            const auto resolve_again = [this, &address](int32_t status) {
                return resolve_expired(address, status);
            };
            result.download = download_resolved(address, result.outcome, download_, settings_,
                                                resolve_again, progress.get());
        }
    }
    if ((options_.aria2 || aria2_rpc_) && result.outcome.resolved()) {
        result.aria2 = hand_to_aria2(result.outcome);
    }
    result.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    return result;
}

// The direct address expired before its file was saved: the share address is resolved again,
// and -v says so.
std::optional<DirectAddress> ResolutionRun::resolve_expired(const std::string& address,
                                                            int32_t status) const {
    const std::string share = printable_address(address);
    const auto say = [this](const std::string& line) {
        if (options_.verbose) {
            progress_.clear();
            (void)write_to_standard_stream(stderr, line + "\n");
        }
    };
    say(share + ": download: the direct address answered HTTP status " + std::to_string(status) +
        "; resolving the share address again");
    CommandLineFrontEnd front_end(address);
    const ResolutionOutcome again = resolve_share_link(front_end, origin_, settings_);
    if (!again.resolved()) {
        say(failure_line(address, again));
        return std::nullopt;
    }
    say(share + ": download: going on with " + printable_address(again.direct_address()));
    return DirectAddress{again.direct_address(), again.file_request_headers()};
}

Aria2Answer ResolutionRun::hand_to_aria2(const ResolutionOutcome& outcome) const {
    const Aria2EntryResult entry = aria2_entry(outcome);
    if (!entry.entry) {
        return {{}, entry.problem};
    }
    if (aria2_rpc_) {
        return aria2_rpc_->add(*entry.entry);
    }
    return {aria2_input_lines(*entry.entry), {}};
}

bool ResolutionRun::report(const std::string& address, const Result& result) {
    const ResolutionOutcome& outcome = result.outcome;
    const DownloadReport* download = result.download ? &*result.download : nullptr;
    const Aria2Answer* aria2 = result.aria2 ? &*result.aria2 : nullptr;
    all_resolved_ = outcome.resolved() && (!download || download->saved) &&
                    (!aria2 || aria2->ok()) && all_resolved_;
    progress_.clear();
    std::string line;
    if (options_.json) {
        line = json_result_line(address, outcome, result.milliseconds, download, aria2);
    } else if (!outcome.resolved()) {
        // A failed write to standard error has nowhere left to be reported; the exit status
        // still says that this address failed.
        (void)write_to_standard_stream(stderr, failure_line(address, outcome) + "\n");
        return true;
    } else if (download) {
        // The summary or the failure on standard error, the saved file's path on standard
        // output; both are escaped already.
        (void)write_to_standard_stream(stderr, download->err);
        if (!download->saved) {
            return true;
        }
        line = download->out.substr(0, download->out.size() - 1);
    } else if (aria2) {
        // The input-file lines or the GID; the reason otherwise.
        if (!aria2->ok()) {
            (void)write_to_standard_stream(stderr, printable_address(address) + ": aria2: " +
                                                       terminal_safe(aria2->problem) + "\n");
            return true;
        }
        line = aria2->result;
        if (line.ends_with('\n')) {
            line.pop_back();
        }
    } else {
        // The resolver has already written every byte that is not printable as "%XX";
        // escaping again keeps the line clean whatever a later change lets through.
        line = printable_address(outcome.direct_address());
    }
    if (write_to_standard_stream(stdout, line + "\n")) {
        return true;
    }
    const int error = errno;
    std::clearerr(stdout);
    const std::string reason = error != 0 ? std::strerror(error) : "write failed";
    (void)write_to_standard_stream(stderr, "vintrel-resolve: cannot write to standard output: " +
                                               terminal_safe(reason) + "\n");
    all_resolved_ = false;
    return false;
}

void ResolutionRun::resolve_all(const std::function<std::optional<std::string>()>& next_address,
                                size_t jobs) {
    // Results are lost once one cannot be written: the run ends at once, with whatever is under
    // way on other threads, and report() has said why on standard error.
    const auto hand_out = [this](const std::string& address, const Result& result) {
        if (!report(address, result)) {
            std::_Exit(exit_output_lost);
        }
    };
    if (jobs <= 1) {
        // One at a time: each result is out before the next address is taken.
        while (!download_interrupted()) {
            const std::optional<std::string> address = next_address();
            if (!address) {
                break;
            }
            hand_out(*address, resolve(*address));
        }
        return;
    }
    OrderedBatch batch;
    batch.next_item = [&next_address]() -> std::optional<std::string> {
        return download_interrupted() ? std::nullopt : next_address();
    };
    batch.work = [this, &hand_out](const std::string& address) -> std::function<void()> {
        return [&hand_out, address, result = resolve(address)] { hand_out(address, result); };
    };
    run_ordered_batch(batch, jobs);
}

std::optional<std::string> next_line(std::istream& input) {
    static constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    std::string line;
    while (std::getline(input, line)) {
        std::string_view text = without_blanks(line);
        if (text.starts_with(byte_order_mark)) {
            text = without_blanks(text.substr(byte_order_mark.size()));
        }
        if (!text.empty()) {
            return std::string(text);
        }
    }
    return std::nullopt;
}

}  // namespace vintrel
