// UTF-8 at the edges of the system: one sequence at a time, whether bytes are valid UTF-8, and
// text made safe for a terminal. Strict reading: overlong forms, surrogates and code points past
// U+10FFFF are not valid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vintrel {

struct Utf8Sequence {
    size_t length = 0;  // 0: the bytes do not start a valid sequence
    char32_t code_point = 0;
    // When length is 0: the bytes of the longest start of a sequence that could still have been
    // valid (at least 1), which a decoder replaces by one U+FFFD. A following byte that could
    // not continue it, ASCII for one, is never part of it.
    size_t invalid_length = 0;
};

// The sequence at the start of `bytes` (which must not be empty).
[[nodiscard]] Utf8Sequence decode_utf8_sequence(std::string_view bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Characters that must not reach a terminal or a file name as they are: control characters (C0,
// DEL, C1), which a terminal may act on, and invisible ones that change how the text around
// them is shown: the line and paragraph separators and the bidirectional controls (U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), which can make "invoice<U+202E>fdp.exe" read as
// "invoiceexe.pdf".
[[nodiscard]] bool is_unsafe_to_show(char32_t code_point);

// Printable UTF-8 stays as it is; a character that is unsafe to show (see above), a byte that
// is not part of valid UTF-8, and the backslash itself become "\xNN" escapes, one per byte, so
// what came from the network or the user never reaches a terminal raw and reads back
// unambiguously.
[[nodiscard]] std::string terminal_safe(std::string_view text);

}  // namespace vintrel
