#include "vintrel/text/Utf8.h"

#include <cstdint>

#include "vintrel/text/AsciiText.h"

namespace vintrel {

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Sequence sequence = decode_utf8_sequence(bytes);
        // A zero length is the only failure signal; each valid sequence advances by 1 to 4 bytes,
        // so the loop ends.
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
        // An invalid start escapes only its first byte, and decoding resumes at the next byte:
        // bytes E2 41 give "\xE2" then "A". A valid unsafe character escapes all its bytes: U+202E
        // gives "\xE2\x80\xAE".
        const size_t length = sequence.length == 0 ? 1 : sequence.length;
        for (size_t k = 0; k < length; ++k) {
            append_hex_byte(out, "\\x", static_cast<unsigned char>(text[k]));
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence character = decode_utf8_sequence(text.substr(i));
        if (character.length == 0) {
            // Only the one byte is consumed, so a following ASCII byte is decoded on its own.
            append_hex_byte(out, "%", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        const char32_t code_point = character.code_point;
        switch (code_point) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (is_unsafe_to_show(code_point)) {
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) {
                        out += upper_hex_digits[(code_point >> shift) & 0x0F];
                    }
                } else {
                    out.append(text.substr(i, character.length));
                }
                break;
        }
        i += character.length;
    }
    out += '"';
    return out;
}

}  // namespace vintrel
