// vintrel-resolve --download: saves each resolved file in the output folder, with progress on
// standard error and the saved file's path on standard output.
#pragma once

#include <optional>
#include <string>

#include "vintrel/download/FileDownload.h"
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
};

// Downloads the file that `outcome` resolved to (`address` is the share address, for the
// messages). Callable on any thread; it prints nothing itself, and tells `progress` (which
// may be null) how the transfer goes.
[[nodiscard]] DownloadReport download_resolved(const std::string& address,
                                               const ResolutionOutcome& outcome,
                                               const DownloadSettings& settings,
                                               DownloadObserver* progress);

// Prints a report; false when standard output could not take it.
bool print_report(const DownloadReport& report);

// The sequential form: download_resolved with a progress line on standard error (one line
// redrawn on a terminal, nothing elsewhere), then print_report. True when the file was saved.
bool download_and_report(const std::string& address, const ResolutionOutcome& outcome,
                         const DownloadSettings& settings);

}  // namespace vintrel
