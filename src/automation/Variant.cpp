// Variant construction and the standard result conversions.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "vintrel/automation/Automation.h"
#include "vintrel/text/AsciiText.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

// The code-page 936 bytes are converted to UTF-16, so a text variant made here holds UTF-16.
Variant Variant::from_text(const Text& text) {
    return from_utf16(cp936_to_utf16(text.bytes()));
}

Variant Variant::from_utf16(std::u16string text) {
    Variant v;
    v.value_ = std::make_shared<const std::u16string>(std::move(text));
    return v;
}

Variant Variant::from_integer(int32_t value) {
    Variant v;
    v.value_ = value;
    return v;
}

Variant Variant::from_real(double value) {
    Variant v;
    v.value_ = value;
    return v;
}

Variant Variant::from_bool(bool value) {
    Variant v;
    v.value_ = value;
    return v;
}

Variant Variant::from_bytes(Bytes bytes) {
    Variant v;
    v.value_ = std::move(bytes);
    return v;
}

Variant Variant::from_object(AutomationObject object) {
    Variant v;
    v.value_ = std::move(object);
    return v;
}

namespace {

// Decimal text of a real as the components write it: up to 15 significant digits.
std::string real_to_decimal(double value) {
    // NaN and infinities give empty text rather than the spellings snprintf would print.
    if (std::isnan(value) || std::isinf(value)) {
        return {};
    }
    char buffer[40];
    // 40 bytes hold any %.15g result; the exponent letter is then made upper-case, so 1e20 reads
    // 1E+20.
    std::snprintf(buffer, sizeof(buffer), "%.15g", value);
    std::string text = buffer;
    for (char& c : text) {
        if (c == 'e')
            c = 'E';
    }
    return text;
}

// A numeric text: optional blanks, sign, digits with an optional fraction and exponent.
// Anything else (names, "inf", hexadecimal) does not convert.
bool parse_number(std::u16string_view text, double& value) {
    // Any unit beyond ASCII rejects the text, so only single-byte characters reach strtod.
    std::string ascii;
    for (char16_t unit : text) {
        if (unit > 0x7F)
            return false;
        ascii += static_cast<char>(unit);
    }
    // Blank or empty text is not a number; blanks and tabs are trimmed from both ends, so " 12 "
    // parses as 12.
    const auto first = ascii.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    const auto last = ascii.find_last_not_of(" \t");
    ascii = ascii.substr(first, last - first + 1);
    // strtod still decides whether the characters form a number in their order: "1-2" stops early
    // and fails the end check.
    for (char c : ascii) {
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
            return false;
        }
    }
    char* end = nullptr;
    value = std::strtod(ascii.c_str(), &end);
    // The whole trimmed text must be consumed and the value finite, so "1e999" fails.
    return end == ascii.c_str() + ascii.size() && std::isfinite(value);
}

// Each byte becomes one unit, which suits the ASCII digits, signs and exponent letters passed in
// here.
std::u16string ascii_to_utf16(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

}  // namespace

std::u16string variant_to_utf16(const Variant& value) {
    switch (value.kind()) {
        case Variant::Kind::text:
            return *value.utf16();
        case Variant::Kind::integer:
            return ascii_to_utf16(std::to_string(*value.integer()));
        case Variant::Kind::real:
            return ascii_to_utf16(real_to_decimal(*value.real()));
        case Variant::Kind::boolean:
            // True is written as -1 and false as 0, matching the numeric conversions below.
            return *value.boolean() ? u"-1" : u"0";
        case Variant::Kind::empty:
        case Variant::Kind::bytes:
        case Variant::Kind::object:
            break;
    }
    return {};
}

Text variant_to_text(const Variant& value) {
    return Text(utf16_to_cp936(variant_to_utf16(value)));
}

double variant_to_real(const Variant& value) {
    switch (value.kind()) {
        case Variant::Kind::integer:
            return *value.integer();
        case Variant::Kind::real:
            return *value.real();
        case Variant::Kind::boolean:
            return *value.boolean() ? -1.0 : 0.0;
        case Variant::Kind::text: {
            double number = 0;
            // Text that does not parse reads as 0.
            return parse_number(*value.utf16(), number) ? number : 0.0;
        }
        case Variant::Kind::empty:
        case Variant::Kind::bytes:
        case Variant::Kind::object:
            break;
    }
    return 0.0;
}

int32_t variant_to_integer(const Variant& value) {
    // Truncated toward zero, so 2.9 gives 2 and -2.9 gives -2; out-of-range values, and NaN, which
    // fails both comparisons, give 0.
    const double real = std::trunc(variant_to_real(value));
    if (!(real >= std::numeric_limits<int32_t>::min() &&
          real <= std::numeric_limits<int32_t>::max())) {
        return 0;
    }
    return static_cast<int32_t>(real);
}

bool variant_to_bool(const Variant& value) {
    if (value.kind() == Variant::Kind::text) {
        const std::u16string& text = *value.utf16();
        // Text is first compared with true and false in any letter case; other text is true only
        // when it parses to a nonzero number, so "2" is true and "abc" is false.
        if (equals_ignoring_case(std::u16string_view(text), "true"))
            return true;
        if (equals_ignoring_case(std::u16string_view(text), "false"))
            return false;
        double number = 0;
        return parse_number(text, number) && number != 0;
    }
    // Other kinds go through the real conversion, so empty, bytes and object are false and a
    // boolean true, read as -1, stays true.
    return variant_to_real(value) != 0;
}

Bytes variant_to_bytes(const Variant& value) {
    // Kinds other than bytes give empty bytes rather than a conversion.
    if (const Bytes* bytes = value.bytes())
        return *bytes;
    return {};
}

AutomationObject variant_to_object(const Variant& value) {
    if (const AutomationObject* object = value.object())
        return *object;
    return {};
}

}  // namespace vintrel
