// Header lines of a response, read for a download.
#include "ResponseHead.h"

#include <charconv>

#include "vintrel/http/HeaderBlock.h"
#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

std::optional<uint64_t> parse_number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one unsigned number that fits; empty text, a sign, a blank, trailing
    // characters or overflow give nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string ResponseHead::validator() const {
    // A weak ETag is skipped because If-Range allows only strong validators.
    if (etag && !etag->starts_with("W/")) {
        return *etag;
    }
    return last_modified.value_or("");
}

ResponseHead read_response_head(int32_t status, std::string_view header_block) {
    ResponseHead head;
    head.status = status;
    // Each matching line assigns its field, so a later line of the same name replaces an earlier
    // one; returning true keeps the walk going.
    for_each_header(header_block, [&head](std::string_view name, std::string_view value) {
        if (equals_ignoring_case(name, "Content-Disposition")) {
            head.content_disposition = std::string(value);
        } else if (equals_ignoring_case(name, "ETag")) {
            head.etag = std::string(value);
        } else if (equals_ignoring_case(name, "Last-Modified")) {
            head.last_modified = std::string(value);
        } else if (equals_ignoring_case(name, "Content-Range")) {
            head.content_range = std::string(value);
        } else if (equals_ignoring_case(name, "Content-Length")) {
            // An unreadable Content-Length clears an earlier valid one.
            head.content_length = parse_number(value);
        } else if (equals_ignoring_case(name, "Accept-Ranges")) {
            // Any value other than "bytes" counts as no range support.
            head.accepts_ranges = equals_ignoring_case(value, "bytes");
        }
        return true;
    });
    return head;
}

}  // namespace vintrel
