// The command line's side of a download: Ctrl-C, the progress line, the messages.
#include "DownloadCommand.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "vintrel/download/ProgressText.h"

namespace vintrel {

namespace {

// Set by the SIGINT handler, read by every download's progress callback.
std::atomic<bool> interrupt_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_interrupt(int) {
    interrupt_requested.store(true, std::memory_order_relaxed);
}

using Clock = std::chrono::steady_clock;

// Redraws at most this often on a terminal.
constexpr auto redraw_interval = std::chrono::milliseconds(100);
constexpr size_t default_terminal_width = 80;

size_t terminal_width() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return default_terminal_width;
}

// One redrawn line on a terminal, nothing elsewhere; the summary comes at the end.
class StderrProgress : public DownloadObserver {
public:
    explicit StderrProgress(bool quiet) : draw_(!quiet && isatty(STDERR_FILENO) == 1) {}

    void started(const std::string& name, uint64_t resumed_from,
                 std::optional<uint64_t> total) override {
        name_ = printable_text(name);
        resumed_from_ = resumed_from;
        start_ = Clock::now();
        progressed(resumed_from, total);
    }

    void progressed(uint64_t bytes, std::optional<uint64_t> total) override {
        if (!draw_) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (drawn_ && now - last_draw_ < redraw_interval) {
            return;
        }
        last_draw_ = now;
        drawn_ = true;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        ProgressState state{.name = name_, .bytes = bytes, .total = total, .bytes_per_second = 0};
        if (seconds > 0.25 && bytes > resumed_from_) {
            state.bytes_per_second = static_cast<double>(bytes - resumed_from_) / seconds;
        }
        // One column is left free so that the cursor never wraps to a new line.
        const std::string line = progress_line(state, terminal_width() - 1);
        std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
        std::fflush(stderr);
    }

    // Takes the progress line away, so that what follows starts at the left margin.
    void clear() {
        if (drawn_) {
            std::fputs("\r\x1b[K", stderr);
            drawn_ = false;
        }
    }

private:
    bool draw_;
    bool drawn_ = false;
    std::string name_;
    uint64_t resumed_from_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_;
};

}  // namespace

void stop_downloads_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(SIGINT, &action, nullptr);
}

bool download_interrupted() {
    return interrupt_requested.load(std::memory_order_relaxed);
}

std::optional<std::string> output_folder_problem(const DownloadSettings& settings) {
    struct stat folder {};
    if (stat(settings.output_dir.c_str(), &folder) != 0) {
        return std::string(std::strerror(errno));
    }
    if (!S_ISDIR(folder.st_mode)) {
        return std::string("not a folder");
    }
    if (access(settings.output_dir.c_str(), W_OK | X_OK) != 0) {
        return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

DownloadReport download_resolved(const std::string& address, const ResolutionOutcome& outcome,
                                 const DownloadSettings& settings, DownloadObserver* progress) {
    const DownloadRequest request{.address = outcome.direct_address,
                                  .header_lines = outcome.file_request_headers,
                                  .directory = settings.output_dir,
                                  .overwrite = settings.force,
                                  .interrupt = &interrupt_requested,
                                  .observer = progress};
    const DownloadOutcome saved = download_file(request);
    DownloadReport report;
    const std::string kept = printable_text(saved.file.string());
    switch (saved.result) {
        case DownloadResult::complete:
            report.saved = true;
            report.out = kept + "\n";
            if (!settings.quiet) {
                report.err = summary_line(printable_text(saved.name), saved.size, saved.seconds,
                                          saved.resumed_from) +
                             "\n";
            }
            return report;
        case DownloadResult::interrupted:
            report.err = printable_text(address) + ": download: interrupted";
            if (!saved.file.empty()) {
                report.err += ", " + kept + " kept";
            }
            report.err += "\n";
            return report;
        case DownloadResult::failed:
            break;
    }
    report.err = printable_text(address) + ": download: " + printable_text(saved.reason);
    if (!saved.file.empty()) {
        report.err += " (" + kept + " kept)";
    }
    report.err += "\n";
    return report;
}

bool print_report(const DownloadReport& report) {
    std::cerr << report.err << std::flush;
    std::cout << report.out << std::flush;
    return static_cast<bool>(std::cout);
}

bool download_and_report(const std::string& address, const ResolutionOutcome& outcome,
                         const DownloadSettings& settings) {
    StderrProgress progress(settings.quiet);
    const DownloadReport report = download_resolved(address, outcome, settings, &progress);
    progress.clear();
    return print_report(report) && report.saved;
}

}  // namespace vintrel
