// vintrel-resolve --download: saves each resolved file in the output folder, with progress on
// standard error and the saved file's path on standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vintrel/download/FileDownload.h"
#include "vintrel/http/RequestSettings.h"
#include "vintrel/resolver/ResolutionOutcome.h"

namespace vintrel {

inline constexpr int exit_interrupted = 130;

struct DownloadSettings {
    bool enabled = false;          // --download, -d
    std::string output_dir = ".";  // --output-dir, -o
    bool force = false;            // --force: replace an existing file
    bool quiet = false;            // --quiet, -q: no progress and no summary lines
};

// Makes Ctrl-C stop the running download, keeping its .part, so that the program can end
// with exit_interrupted; a second Ctrl-C ends the program at once, as usual.
void stop_downloads_on_interrupt();
// Whether Ctrl-C was pressed since.
[[nodiscard]] bool download_interrupted();

// Why the output folder cannot take files, or nullopt when it can.
[[nodiscard]] std::optional<std::string> output_folder_problem(const DownloadSettings& settings);

// What one download leaves to print, so that parallel downloads can be reported in input
// order: the saved file's path for standard output, and for standard error the summary line
// (unless quiet) or the failure as "ADDRESS: download: REASON". Each holds its line end and is
// empty when there is nothing to print; everything from the network is escaped.
struct DownloadReport {
    bool saved = false;
    std::string out;
    std::string err;
    std::string path;    // the file, or the .part kept; raw, for a JSON line
    std::string reason;  // why it failed, raw; empty once saved
};

// The report of a download that never started because Ctrl-C came first (during the
// resolution): the file was not saved, and nothing says it was.
[[nodiscard]] DownloadReport interrupted_before_download(const std::string& address);

// The progress of the downloads under way, on one line of standard error redrawn in place when
// it is a terminal (nothing elsewhere, nothing when quiet): one file shows its name, several
// show how many, with their bytes, sizes and speed summed. Safe to use from every thread.
class ProgressBoard {
public:
    explicit ProgressBoard(bool quiet);
    ~ProgressBoard();
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;

    // An observer for one download; the download leaves the board when it is destroyed.
    [[nodiscard]] std::unique_ptr<DownloadObserver> join();
    // Takes the line away, so that what is printed next starts at the left margin.
    void clear();

private:
    class Slot;
    using Clock = std::chrono::steady_clock;
    void update(const std::function<void()>& change);
    void leave(Slot& slot);
    void draw_locked();

    const bool draw_;
    std::mutex mutex_;
    std::vector<Slot*> slots_;
    uint64_t moved_before_ = 0;  // bytes moved by downloads that have left
    bool drawn_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_;
};

// Downloads the file that `outcome` resolved to (`address` is the share address, for the
// messages), with the time-out and proxy of the resolution's exchanges. Callable on any
// thread; it prints nothing itself, and tells `progress` (which may be null) how the transfer
// goes.
[[nodiscard]] DownloadReport download_resolved(const std::string& address,
                                               const ResolutionOutcome& outcome,
                                               const DownloadSettings& settings,
                                               const RequestSettings& request_settings,
                                               DownloadObserver* progress);

}  // namespace vintrel
