// "%XX" escapes: the one table of which bytes each use writes as "%XX", and the reading back.
#pragma once

#include <string>
#include <string_view>

namespace vintrel {

// Which bytes are escaped, named for where the text goes. Every other byte stays as it is.
enum class PercentRule {
    // An address on a request line, as a browser sends a typed one: controls (NUL included),
    // space, DEL, every byte outside ASCII, and " < > ` { }. The result is ASCII.
    request_address,
    // A request header value: controls other than tab, and DEL, which would split or corrupt
    // the request.
    header_value,
    // Every byte.
    every_byte,
};

[[nodiscard]] std::string percent_encode(std::string_view bytes, PercentRule rule);
// Appends "%XX" (upper-case hex digits) for every byte of `bytes`.
void append_percent_encoded(std::string& out, std::string_view bytes);

// "%XX" (hex digits in either case) becomes its byte; a "%" not followed by two hex digits
// stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace vintrel
