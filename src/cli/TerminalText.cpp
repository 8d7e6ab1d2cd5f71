#include "TerminalText.h"

#include <cstdint>

namespace vintrel {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// The length of the valid UTF-8 sequence at `position` and its code point; length 0 when the
// byte there does not start one (overlong forms and surrogates count as invalid).
struct Utf8Character {
    size_t length = 0;
    uint32_t code_point = 0;
};

Utf8Character utf8_character(std::string_view text, size_t position) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[position + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {1, lead};
    }
    size_t length = 0;
    uint32_t code_point = 0;
    uint32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        lowest = 0x10000;
    } else {
        return {};
    }
    if (position + length > text.size()) {
        return {};
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        code_point = (code_point << 6) | (byte(i) & 0x3Fu);
    }
    if (code_point < lowest || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return {};
    }
    return {length, code_point};
}

bool is_control(uint32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

void append_byte_escape(std::string& out, std::string_view prefix, unsigned char byte) {
    out += prefix;
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

}  // namespace

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Character character = utf8_character(text, i);
        if (character.length == 0 || is_control(character.code_point) ||
            character.code_point == '\\') {
            const size_t length = character.length == 0 ? 1 : character.length;
            for (size_t k = 0; k < length; ++k) {
                append_byte_escape(out, "\\x", static_cast<unsigned char>(text[i + k]));
            }
            i += length;
            continue;
        }
        out.append(text.substr(i, character.length));
        i += character.length;
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size();) {
        const Utf8Character character = utf8_character(text, i);
        if (character.length == 0) {
            append_byte_escape(out, "%", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        const uint32_t code_point = character.code_point;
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
