#include "TerminalText.h"

#include <cstdint>

namespace vintrel {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

void append_byte_escape(std::string& out, std::string_view prefix, unsigned char byte) {
    out += prefix;
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence character = decode_utf8_sequence(text.substr(i));
        if (character.length == 0) {
            append_byte_escape(out, "%", static_cast<unsigned char>(text[i]));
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
                if (is_control(code_point) || code_point == 0x2028 || code_point == 0x2029) {
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) {
                        out += hex_digits[(code_point >> shift) & 0x0F];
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
