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
#include <functional>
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

// A file at least this big is fetched over several connections when asked and its server
// serves ranges; no connection takes less than min_segment_bytes.
inline constexpr uint64_t segmented_min_bytes = uint64_t{4} << 20;
inline constexpr uint64_t min_segment_bytes = uint64_t{1} << 20;

// A direct address with the header lines its file server expects.
struct DirectAddress {
    std::string address;
    std::vector<std::string> header_lines;
};

struct DownloadRequest {
    std::string address;                    // the direct address, http or https, in UTF-8
    std::vector<std::string> header_lines;  // "Name: value", sent in this order
    std::filesystem::path directory = ".";  // where the file goes; it must exist
    bool overwrite = false;                 // replace an existing NAME instead of numbering
    RequestSettings settings;               // time-out and proxy, as for every exchange
    // Set from anywhere (a signal handler included) to stop; the .part stays for a resume.
    const std::atomic<bool>* interrupt = nullptr;
    // Told from the threads of every connection, one call at a time, when there are several.
    DownloadObserver* observer = nullptr;
    // Up to this many connections at once, each asking for its own range, for a file of
    // segmented_min_bytes or more whose server serves ranges and names its version.
    size_t connections = 1;
    // Asked at most once, when the direct address (or its redirect) answers 403, 404 or 410,
    // with that status: a fresh direct address for the same share, or nullopt. The download
    // then goes on with it, from the .part when the file's validator is the same.
    std::function<std::optional<DirectAddress>(int32_t status)> resolve_again;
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
