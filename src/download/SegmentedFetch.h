// A file fetched over several connections at once, each transfer asking for its own Range of
// one segment of the plan and writing what arrives at that segment's place in the .part. A
// connection whose segment is done takes the largest remaining range of another. Only a 206
// whose Content-Range is the one asked for, of a file of the expected size and with the
// expected validator, is written: bytes of another version are never mixed in.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "SegmentPlan.h"
#include "vintrel/http/Transfer.h"

namespace vintrel {

// Where a segmented download keeps what it fetched. Called by one connection at a time.
class SegmentStore {
public:
    virtual ~SegmentStore() = default;
    // Writes all of `bytes` at `offset` of the .part; false (with problem()) otherwise.
    virtual bool write_at(uint64_t offset, std::string_view bytes) = 0;
    // Keeps the plan with the .part, so that a resume fetches only what is missing.
    virtual void keep_plan(const SegmentPlan& plan) = 0;
    [[nodiscard]] virtual std::string problem() const = 0;
};

struct SegmentedFetch {
    // The file's address (after its redirects), header lines and settings; no range.
    TransferRequest request;
    std::string validator;  // ETag or Last-Modified that every answer must carry
    size_t connections = 1;
    uint64_t min_segment_bytes = 1;
    const std::atomic<bool>* interrupt = nullptr;  // the user's Ctrl-C
    std::function<void(uint64_t done_bytes)> progressed;
};

enum class SegmentedEnd {
    complete,
    interrupted,
    changed,         // another version of the file answered
    ranges_ignored,  // the server answered a range with the whole file
    expired,         // the address answered 403, 404 or 410 (see `status`)
    failed,
};

struct SegmentedResult {
    SegmentedEnd end = SegmentedEnd::failed;
    std::string reason;  // why it did not complete, in plain words
    int32_t status = 0;  // the status of an expired address
};

// Whether a status says that a direct address expired: 403, 404 or 410.
[[nodiscard]] bool is_expired_status(int32_t status);

// Fetches what `plan` still misses, on up to `fetch.connections` connections at once, and
// leaves the plan saying what arrived (kept in `store` as it goes and at the end).
[[nodiscard]] SegmentedResult fetch_segments(const SegmentedFetch& fetch, SegmentPlan& plan,
                                             SegmentStore& store);

// The validator an answer carries: its ETag unless weak ("W/..."), else its Last-Modified;
// empty for neither.
[[nodiscard]] std::string validator_of(const TransferHead& head);

}  // namespace vintrel
