// ASCII letter case, hex digits and blanks, as HTTP, addresses and member names need them.
// Only the 26 ASCII letters have a case here; every other unit stays as it is.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace vintrel {

// For any character type (char, unsigned char, char16_t, ...).
template <typename Unit>
constexpr Unit ascii_lower(Unit c) {
    return (c >= Unit('A') && c <= Unit('Z')) ? static_cast<Unit>(c + ('a' - 'A')) : c;
}

// Compares a text of any character type with an ASCII word, ignoring ASCII case.
template <typename Unit>
constexpr bool starts_with_ignoring_case(std::basic_string_view<Unit> text,
                                         std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, Unit b) {
               return ascii_lower(static_cast<Unit>(static_cast<unsigned char>(a))) ==
                      ascii_lower(b);
           });
}

inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return starts_with_ignoring_case<char>(text, prefix);
}

template <typename Unit>
constexpr bool equals_ignoring_case(std::basic_string_view<Unit> a, std::string_view b) {
    return a.size() == b.size() && starts_with_ignoring_case(a, b);
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return equals_ignoring_case<char>(a, b);
}

// The text with its ASCII letters in lower case.
inline std::string ascii_lowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower<char>);
    return lowered;
}

// The digits of upper-case hexadecimal, for escapes of every kind ("%XX", "\xNN", "\uXXXX").
inline constexpr std::string_view upper_hex_digits = "0123456789ABCDEF";

// Appends `prefix` and the byte's two upper-case hex digits.
inline void append_hex_byte(std::string& out, std::string_view prefix, unsigned char byte) {
    out += prefix;
    out += upper_hex_digits[byte >> 4];
    out += upper_hex_digits[byte & 0x0F];
}

// Without the spaces, tabs and line ends around it.
inline std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace vintrel
