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

}  // namespace vintrel
