// Which bytes of a file each connection of a segmented download fetches: the file cut into
// segments, each fetched by one connection at a time from its next missing byte to its end. A
// connection whose segment is done takes the largest remaining part of another, as aria2 does.
// The plan's text keeps it with the .part, so that a resumed download fetches only what is
// missing. Pure data: no files, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

struct Segment {
    uint64_t next = 0;   // the first byte not yet written
    uint64_t end = 0;    // one past the segment's last byte
    bool taken = false;  // a connection is fetching it (never saved)

    [[nodiscard]] uint64_t remaining() const { return end > next ? end - next : 0; }
    [[nodiscard]] bool done() const { return next >= end; }
};

class SegmentPlan {
public:
    // Bytes `first_missing` to `size` (those before it are there already) in `connections`
    // segments of nearly equal size, fewer when a segment would come out smaller than
    // `min_bytes`; never none while a byte is missing.
    static SegmentPlan split(uint64_t size, size_t connections, uint64_t min_bytes,
                             uint64_t first_missing = 0);
    // A plan read back from text(): nullopt unless it describes a file of `size` bytes whose
    // segments do not overlap and each lie within it.
    static std::optional<SegmentPlan> from_text(std::string_view text, uint64_t size);
    // "vintrel-segments 1 SIZE" then one "NEXT END" line for each segment not done.
    [[nodiscard]] std::string text() const;

    // A segment that nobody fetches and that is not done, marked taken; or, when there is none,
    // the largest taken one split in two, its upper half (at least `min_bytes` on each side)
    // marked taken and returned. nullopt when nothing is left to take.
    [[nodiscard]] std::optional<size_t> take(uint64_t min_bytes);
    // The segment's connection stopped (its transfer ended, or failed): it may be taken again.
    void release(size_t index) { segments_[index].taken = false; }

    // Accounts for `bytes` written at the segment's next byte: no more than remaining().
    void advance(size_t index, uint64_t bytes) { segments_[index].next += bytes; }

    [[nodiscard]] const Segment& segment(size_t index) const { return segments_[index]; }
    [[nodiscard]] uint64_t size() const { return size_; }
    // Bytes of the file already written.
    [[nodiscard]] uint64_t done_bytes() const;
    [[nodiscard]] bool complete() const { return done_bytes() == size_; }

private:
    uint64_t size_ = 0;
    std::vector<Segment> segments_;
};

}  // namespace vintrel
