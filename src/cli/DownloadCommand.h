// vintrel-resolve --download: saves each resolved file in the output folder, with progress on
// standard error and the saved file's path on standard output.
#pragma once

#include <optional>
#include <string>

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

// Downloads the file that `outcome` resolved to (`address` is the share address, for the
// messages). Prints the saved file's path on standard output, progress or a summary line on
// standard error unless quiet, and a failure as one line "ADDRESS: download: REASON". True
// when the file was saved.
bool download_and_report(const std::string& address, const ResolutionOutcome& outcome,
                         const DownloadSettings& settings);

}  // namespace vintrel
