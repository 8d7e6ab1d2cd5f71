// The conversions from bytes to UTF-16: code page 936 (with the byte offset of every unit) and
// UTF-8. No crash or sanitizer report; offsets that map every unit back to its character; a
// round trip that changes nothing but what could not be decoded; nothing ASCII swallowed.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

constexpr char16_t replacement_character = 0xFFFD;

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (first < 0x80) {
            length = 1;
        } else if (first >= 0xC2 && first <= 0xDF) {
            length = 2;
        } else if (first >= 0xE0 && first <= 0xEF) {
            length = 3;
            if (first == 0xE0)
                low = 0xA0;
            if (first == 0xED)
                high = 0x9F;
        } else if (first >= 0xF0 && first <= 0xF4) {
            length = 4;
            if (first == 0xF0)
                low = 0x90;
            if (first == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + length > bytes.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < low || next > high)
                return false;
            low = 0x80;
            high = 0xBF;
        }
        i += length;
    }
    return true;
}

std::string ascii_bytes(std::string_view bytes) {
    std::string ascii;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80)
            ascii += c;
    }
    return ascii;
}

void check_cp936(std::string_view bytes) {
    std::vector<int32_t> offsets;
    const std::u16string units = cp936_to_utf16(bytes, &offsets);
    FUZZ_CHECK(units == cp936_to_utf16(bytes));
    FUZZ_CHECK(offsets.size() == units.size() + 1);
    FUZZ_CHECK(offsets.back() == static_cast<int32_t>(bytes.size()));
    for (size_t i = 0; i < units.size(); ++i) {
        FUZZ_CHECK(offsets[i] < offsets[i + 1]);
        FUZZ_CHECK(offsets[i + 1] - offsets[i] <= 2);
        // An ASCII byte is always a character of its own.
        const auto byte = static_cast<unsigned char>(bytes[offsets[i]]);
        if (byte < 0x80)
            FUZZ_CHECK(units[i] == byte);
    }
    FUZZ_CHECK(offsets.front() == 0);

    // Encoding again gives bytes that decode to the same units, "?" standing for each U+FFFD.
    std::u16string expected = units;
    for (char16_t& unit : expected) {
        if (unit == replacement_character)
            unit = u'?';
    }
    FUZZ_CHECK(cp936_to_utf16(utf16_to_cp936(units)) == expected);
}

void check_utf8(std::string_view bytes) {
    const std::u16string units = utf8_to_utf16(bytes);
    const std::string back = utf16_to_utf8(units);
    FUZZ_CHECK(is_valid_utf8(back));
    if (is_valid_utf8(bytes)) {
        FUZZ_CHECK(back == bytes);
    } else {
        FUZZ_CHECK(ascii_bytes(back) == ascii_bytes(bytes));
    }
    const Text text = utf8_to_text(bytes);
    FUZZ_CHECK(is_valid_utf8(text_to_utf8(text)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_cp936(bytes);
    check_utf8(bytes);
    return 0;
}

}  // namespace vintrel
