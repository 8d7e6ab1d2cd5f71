// Saving a direct address to a file: a streamed transfer of the http layer (with the same
// proxy, time-out, redirect policy, kept connections and exchange watch as every other
// exchange) written to NAME.part and renamed to NAME once complete. A cut download resumes
// from its .part when the server serves ranges and the .part is shown to hold this file's
// bytes; nothing is overwritten unless asked. Memory stays the same whatever the file's size.
//
// Any number of downloads may run at once on different threads. Nothing throws; the outcome
// says what happened.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vintrel/http/RequestSettings.h"

namespace vintrel {

// Told how a download goes, on the thread that runs it.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    // The file's name is known and its bytes start to arrive; `resumed_from` bytes were
    // already in the .part. `total` is the whole file's size when the server says it.
    virtual void started(const std::string& name, uint64_t resumed_from,
                         std::optional<uint64_t> total) = 0;
    // `bytes` of the file are on disk or on their way (the resumed ones included). Called
    // often: throttle any drawing.
    virtual void progressed(uint64_t bytes, std::optional<uint64_t> total) = 0;
};

struct DownloadRequest {
    std::string address;                    // the direct address, http or https, in UTF-8
    std::vector<std::string> header_lines;  // "Name: value", sent in this order
    std::filesystem::path directory = ".";  // where the file goes; it must exist
    bool overwrite = false;                 // replace an existing NAME instead of numbering
    RequestSettings settings;               // time-out and proxy, as for every exchange
    // Set from anywhere (a signal handler included) to stop; the .part stays for a resume.
    const std::atomic<bool>* interrupt = nullptr;
    DownloadObserver* observer = nullptr;
};

enum class DownloadResult { complete, failed, interrupted };

struct DownloadOutcome {
    DownloadResult result = DownloadResult::failed;
    // The saved file when complete; the .part kept otherwise (empty when none was made).
    std::filesystem::path file;
    std::string name;           // the chosen name in UTF-8 (empty when none was chosen)
    uint64_t size = 0;          // bytes in `file`
    uint64_t resumed_from = 0;  // bytes that were already in the .part
    double seconds = 0;         // wall time of the whole download
    // Why it failed, in one line of plain words: "HTTP status 404", "connection cut after
    // 1000 of 4096 bytes", "cannot write x.part: No space left on device". It may hold text
    // from the network: escape it before it reaches a terminal.
    std::string reason;
};

[[nodiscard]] DownloadOutcome download_file(const DownloadRequest& request);

}  // namespace vintrel
