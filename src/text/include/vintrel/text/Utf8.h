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
    // When length is 0: the bytes of the longest start of a sequence that could still have been
    // valid (at least 1), which a decoder replaces by one U+FFFD. A following byte that could
    // not continue it, ASCII for one, is never part of it.
    size_t invalid_length = 0;
};

// The sequence at the start of `bytes` (which must not be empty). Inline: page decoding calls it
// for every character that is not ASCII.
[[nodiscard]] inline Utf8Sequence decode_utf8_sequence(std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {.length = 1, .code_point = lead, .invalid_length = 0};
    }
    size_t length = 0;
    char32_t code_point = 0;
    // The range of the second byte; the bounds for E0, ED, F0 and F4 leave out overlong forms,
    // surrogates and code points past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return {.length = 0, .code_point = 0, .invalid_length = 1};
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= bytes.size() || byte(i) < low || byte(i) > high) {
            return {.length = 0, .code_point = 0, .invalid_length = i};
        }
        low = 0x80;
        high = 0xBF;
        code_point = (code_point << 6) | (byte(i) & 0x3Fu);
    }
    return {.length = length, .code_point = code_point, .invalid_length = 0};
}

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

// The text as a quoted JSON string. Quote, backslash and every character that is unsafe to show
// (is_unsafe_to_show: controls, separators, bidirectional controls) are escaped; a byte that is
// not part of valid UTF-8 becomes "%NN", as an address carries it on the wire, so the result is
// always valid UTF-8.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace vintrel
