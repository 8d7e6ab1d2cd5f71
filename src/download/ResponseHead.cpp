// Header lines of a response, read for a download.
#include "ResponseHead.h"

#include <charconv>

#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

std::optional<uint64_t> parse_number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string ResponseHead::validator() const {
    if (etag && !etag->starts_with("W/")) {
        return *etag;
    }
    return last_modified.value_or("");
}

void read_header_line(ResponseHead& head, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        head = ResponseHead{};
        const size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            head.status = static_cast<long>(parse_number(line.substr(space + 1, 3)).value_or(0));
        }
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = trim_blanks(line.substr(0, colon));
    const std::string value(trim_blanks(line.substr(colon + 1)));
    if (equals_ignoring_case(name, "Location")) {
        head.location = value;
    } else if (equals_ignoring_case(name, "Content-Disposition")) {
        head.content_disposition = value;
    } else if (equals_ignoring_case(name, "ETag")) {
        head.etag = value;
    } else if (equals_ignoring_case(name, "Last-Modified")) {
        head.last_modified = value;
    } else if (equals_ignoring_case(name, "Content-Range")) {
        head.content_range = value;
    } else if (equals_ignoring_case(name, "Content-Length")) {
        head.content_length = parse_number(value);
    } else if (equals_ignoring_case(name, "Accept-Ranges")) {
        head.accepts_ranges = equals_ignoring_case(value, "bytes");
    }
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
    if (!starts_with_ignoring_case(value, "bytes ")) {
        return std::nullopt;
    }
    value = trim_blanks(value.substr(6));
    const size_t slash = value.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    ContentRange range;
    const std::string_view span = value.substr(0, slash);
    const std::string_view total = value.substr(slash + 1);
    if (total != "*") {
        range.total = parse_number(total);
        if (!range.total) {
            return std::nullopt;
        }
    }
    if (span != "*") {
        const size_t dash = span.find('-');
        if (dash == std::string_view::npos) {
            return std::nullopt;
        }
        range.first = parse_number(span.substr(0, dash));
        if (!range.first || !parse_number(span.substr(dash + 1))) {
            return std::nullopt;
        }
    }
    return range;
}

}  // namespace vintrel
