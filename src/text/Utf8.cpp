#include "vintrel/text/Utf8.h"

#include <cstdint>

namespace vintrel {

namespace {

bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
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
    static constexpr char hex_digits[] = "0123456789ABCDEF";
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

}  // namespace vintrel
