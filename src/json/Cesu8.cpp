/*
 * Converts between UTF-16 text and CESU-8 bytes. Encoding writes each 16-bit unit on its own in
 * one to three bytes, so a surrogate pair becomes two three-byte sequences. Decoding reads
 * UTF-8-style sequences of one to four bytes. A three-byte surrogate comes back as that same unit,
 * so pairs round-trip, and a four-byte sequence is split into a pair. A malformed byte yields
 * U+FFFD and decoding resumes at the next byte.
 */
#include "Cesu8.h"

#include <cstdint>

namespace vintrel {

std::string utf16_to_cesu8(std::u16string_view text) {
    std::string bytes;
    // Reserves 1.5 bytes per unit as a first guess; the string grows past it for text mostly above
    // U+07FF.
    bytes.reserve(text.size() + text.size() / 2);
    for (const char16_t unit : text) {
        if (unit < 0x80) {
            bytes += static_cast<char>(unit);
        } else if (unit < 0x800) {
            bytes += static_cast<char>(0xC0 | (unit >> 6));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            // Surrogate units land here too: 0xD83D becomes ED A0 BD.
            bytes += static_cast<char>(0xE0 | (unit >> 12));
            bytes += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return bytes;
}

namespace {

constexpr char16_t replacement_character = 0xFFFD;

bool is_continuation(std::string_view bytes, size_t at) {
    return at < bytes.size() && (static_cast<uint8_t>(bytes[at]) & 0xC0) == 0x80;
}

// The code point of the sequence of `length` bytes at `at`, or -1 when it is not one.
int32_t decode_sequence(std::string_view bytes, size_t at, size_t length) {
    static constexpr uint8_t lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr int32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    int32_t code = static_cast<uint8_t>(bytes[at]) & lead_mask[length];
    for (size_t i = 1; i < length; ++i) {
        if (!is_continuation(bytes, at + i)) {
            return -1;
        }
        code = (code << 6) | (static_cast<uint8_t>(bytes[at + i]) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80). Values in the surrogate range pass,
    // which is what lets CESU-8 pairs through.
    if (code < smallest[length] || code > 0x10FFFF) {
        return -1;
    }
    return code;
}

}  // namespace

std::u16string cesu8_to_utf16(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        const uint8_t lead = static_cast<uint8_t>(bytes[at]);
        // Length 0 covers a stray continuation byte (80 to BF) and any lead byte of F8 or above.
        const size_t length = lead < 0x80   ? 1u
                              : lead < 0xC0 ? 0u
                              : lead < 0xE0 ? 2u
                              : lead < 0xF0 ? 3u
                              : lead < 0xF8 ? 4u
                                            : 0u;
        const int32_t code = length == 0 ? -1 : decode_sequence(bytes, at, length);
        if (code < 0) {
            text += replacement_character;
            // Advancing a single byte means each leftover continuation byte of a broken sequence
            // gives its own U+FFFD.
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            // For U+1F600, 0xF600 >> 10 is 0x3D, giving D83D, and 0xF600 & 0x3FF is 0x200, giving
            // DE00.
            text += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            text += static_cast<char16_t>(code);
        }
        at += length;
    }
    return text;
}

}  // namespace vintrel
