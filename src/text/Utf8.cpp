#include "vintrel/text/Utf8.h"

#include <cstdint>

namespace vintrel {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

void append_percent_escape(std::string& out, unsigned char byte) {
    out += '%';
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

}  // namespace

Utf8Sequence decode_utf8_sequence(std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {1, lead};
    }
    size_t length = 0;
    char32_t code_point = 0;
    char32_t lowest = 0;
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
    if (bytes.size() < length) {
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

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Sequence sequence = decode_utf8_sequence(text);
        if (sequence.length != 0 && !is_control(sequence.code_point) &&
            sequence.code_point != '\\') {
            out.append(text.substr(0, sequence.length));
            text.remove_prefix(sequence.length);
            continue;
        }
        const size_t length = sequence.length == 0 ? 1 : sequence.length;
        for (size_t k = 0; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[k]);
            out += "\\x";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0x0F];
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
            append_percent_escape(out, static_cast<unsigned char>(text[i]));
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
