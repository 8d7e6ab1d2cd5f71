#include "vintrel/text/Utf8.h"

#include <cstdint>

#include "vintrel/text/AsciiText.h"

namespace vintrel {

Utf8Sequence decode_utf8_sequence(std::string_view bytes) {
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

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Sequence sequence = decode_utf8_sequence(bytes);
        if (sequence.length == 0) {
            return false;
        }
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

bool is_unsafe_to_show(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Sequence sequence = decode_utf8_sequence(text);
        if (sequence.length != 0 && !is_unsafe_to_show(sequence.code_point) &&
            sequence.code_point != '\\') {
            out.append(text.substr(0, sequence.length));
            text.remove_prefix(sequence.length);
            continue;
        }
        const size_t length = sequence.length == 0 ? 1 : sequence.length;
        for (size_t k = 0; k < length; ++k) {
            append_hex_byte(out, "\\x", static_cast<unsigned char>(text[k]));
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace vintrel
