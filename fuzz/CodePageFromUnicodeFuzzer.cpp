// The conversions from UTF-16 units, which come from the components: to code page 936 and to
// UTF-8. No crash or sanitizer report; each character either comes back as it was or as "?"
// (code page 936) or U+FFFD (a lone surrogate in UTF-8).
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// The code points of UTF-16, a lone surrogate standing as itself.
std::vector<char32_t> code_points(std::u16string_view units) {
    std::vector<char32_t> points;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            points.push_back(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            points.push_back(unit);
        }
    }
    return points;
}

bool is_surrogate(char32_t point) {
    return point >= 0xD800 && point <= 0xDFFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
    const std::vector<char32_t> given = code_points(units);

    const std::string cp936 = utf16_to_cp936(units);
    const std::vector<char32_t> through_cp936 = code_points(cp936_to_utf16(cp936));
    FUZZ_CHECK(through_cp936.size() == given.size());
    for (size_t i = 0; i < given.size(); ++i) {
        FUZZ_CHECK(through_cp936[i] == given[i] || through_cp936[i] == U'?');
    }

    const std::string utf8 = utf16_to_utf8(units);
    const std::vector<char32_t> through_utf8 = code_points(utf8_to_utf16(utf8));
    FUZZ_CHECK(through_utf8.size() == given.size());
    for (size_t i = 0; i < given.size(); ++i) {
        FUZZ_CHECK(through_utf8[i] == (is_surrogate(given[i]) ? U'\uFFFD' : given[i]));
    }
    return 0;
}

}  // namespace vintrel
