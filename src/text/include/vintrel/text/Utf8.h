// UTF-8 at the edges of the system: one sequence at a time, whether bytes are valid UTF-8, and
// text made safe for a terminal or a JSON document. Strict reading: overlong forms, surrogates and
// code points past U+10FFFF are not valid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vintrel {

struct Utf8Sequence {
    size_t length = 0;  // 0: the bytes do not start a valid sequence
    char32_t code_point = 0;
};

// The sequence at the start of `bytes` (which must not be empty).
[[nodiscard]] Utf8Sequence decode_utf8_sequence(std::string_view bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Printable UTF-8 stays as it is; a control character (C0, DEL, C1), a byte that is not part of
// valid UTF-8, and the backslash itself become "\xNN" escapes, one per byte, so what came from
// the network or the user never reaches a terminal raw and reads back unambiguously.
[[nodiscard]] std::string terminal_safe(std::string_view text);

// The text as a quoted JSON string. Quote, backslash and control characters (C0, DEL, C1,
// U+2028, U+2029) are escaped; a byte that is not part of valid UTF-8 becomes "%NN", as an
// address carries it on the wire, so the result is always valid UTF-8.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace vintrel
