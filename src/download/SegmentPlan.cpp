/*
 * Divides the missing bytes of a file into ranges for parallel connections, hands them out, and
 * saves and restores them as text. split builds the first segments; take, release and advance then
 * follow each connection's work on them, take splitting the largest busy segment when no free one
 * is left. text saves only segments not done and never the taken flag, so a plan read back by
 * from_text starts with every segment free. done_bytes counts as written everything no segment
 * still covers, i.e. size minus the bytes all segments still have to fetch.
 */
#include "SegmentPlan.h"

#include <algorithm>
#include <charconv>

namespace vintrel {

namespace {

// Matched as a prefix by from_text, so text without it is rejected.
constexpr std::string_view text_header = "vintrel-segments 1 ";

// The number at the start of `text`, which then starts after it and one blank.
std::optional<uint64_t> take_number(std::string_view& text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars fails on a leading blank, so numbers must follow their separator directly.
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    // Consumes at most one blank or newline after the number.
    if (!text.empty() && (text.front() == ' ' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    return value;
}

}  // namespace

SegmentPlan SegmentPlan::split(uint64_t size, size_t connections, uint64_t min_bytes,
                               uint64_t first_missing) {
    SegmentPlan plan;
    plan.size_ = size;
    // Nothing missing gives a plan with no segments, which is complete at once.
    if (first_missing >= size) {
        return plan;
    }
    const uint64_t missing = size - first_missing;
    uint64_t count = std::max<uint64_t>(connections, 1);
    if (min_bytes > 0) {
        // The count is missing/min_bytes kept between 1 and the connections: 10 MiB missing, 4 MiB
        // minimum and 8 connections give 2 segments.
        count = std::clamp<uint64_t>(missing / min_bytes, 1, count);
    }
    for (uint64_t i = 0; i < count; ++i) {
        // Integer division spreads the bytes: 10 missing in 3 segments from 0 gives [0,3), [3,6),
        // [6,10).
        plan.segments_.push_back({.next = first_missing + missing * i / count,
                                  .end = first_missing + missing * (i + 1) / count});
    }
    return plan;
}

std::optional<SegmentPlan> SegmentPlan::from_text(std::string_view text, uint64_t size) {
    if (!text.starts_with(text_header)) {
        return std::nullopt;
    }
    text.remove_prefix(text_header.size());
    const std::optional<uint64_t> saved_size = take_number(text);
    // A missing or different size rejects the text, since a nullopt never equals a number.
    if (saved_size != size) {
        return std::nullopt;
    }
    SegmentPlan plan;
    plan.size_ = size;
    while (!text.empty()) {
        const std::optional<uint64_t> next = take_number(text);
        const std::optional<uint64_t> end = next ? take_number(text) : std::nullopt;
        // An odd count of numbers leaves `end` empty; each pair must be non-empty and lie within
        // the file.
        if (!end || *next >= *end || *end > size) {
            return std::nullopt;
        }
        plan.segments_.push_back({.next = *next, .end = *end});
    }
    // Sorting by start lets one pass over neighbours find any overlap.
    std::sort(plan.segments_.begin(), plan.segments_.end(),
              [](const Segment& a, const Segment& b) { return a.next < b.next; });
    for (size_t i = 1; i < plan.segments_.size(); ++i) {
        if (plan.segments_[i].next < plan.segments_[i - 1].end) {
            return std::nullopt;
        }
    }
    return plan;
}

std::string SegmentPlan::text() const {
    std::string text = std::string(text_header) + std::to_string(size_) + "\n";
    for (const Segment& segment : segments_) {
        if (!segment.done()) {
            text += std::to_string(segment.next) + " " + std::to_string(segment.end) + "\n";
        }
    }
    return text;
}

std::optional<size_t> SegmentPlan::take(uint64_t min_bytes) {
    for (size_t i = 0; i < segments_.size(); ++i) {
        // A free segment that is not done is preferred over splitting.
        if (!segments_[i].taken && !segments_[i].done()) {
            segments_[i].taken = true;
            return i;
        }
    }
    std::optional<size_t> largest;
    for (size_t i = 0; i < segments_.size(); ++i) {
        if (segments_[i].taken &&
            (!largest || segments_[i].remaining() > segments_[*largest].remaining())) {
            largest = i;
        }
    }
    const uint64_t least = std::max<uint64_t>(min_bytes, 1);
    // Splitting needs room for at least `least` bytes on each side: 10 MiB left with a 4 MiB
    // minimum splits at 5 MiB, 7 MiB left does not.
    if (!largest || segments_[*largest].remaining() < 2 * least) {
        return std::nullopt;
    }
    Segment& old = segments_[*largest];
    const uint64_t middle = old.next + old.remaining() / 2;
    const Segment upper{.next = middle, .end = old.end, .taken = true};
    // The lower half stays with the connection already fetching it; its transfer still asks up to
    // the old end, so writes past `middle` must be clipped by the caller.
    old.end = middle;
    segments_.push_back(upper);
    return segments_.size() - 1;
}

uint64_t SegmentPlan::done_bytes() const {
    uint64_t missing = 0;
    for (const Segment& segment : segments_) {
        missing += segment.remaining();
    }
    // min keeps the subtraction from wrapping should segments claim more than the file.
    return size_ - std::min(missing, size_);
}

}  // namespace vintrel
