/*
 * Writes text as a quoted JSON string, walking it one decoded UTF-8 sequence at a time.
 */
#include "TerminalText.h"

#include <cstdint>

#include "vintrel/text/AsciiText.h"

namespace vintrel {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence character = decode_utf8_sequence(text.substr(i));
        // A byte that starts no valid UTF-8 sequence becomes "%XX" and the walk moves on by that
        // one byte, so invalid input never stalls the loop or reaches the output raw.
        if (character.length == 0) {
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
