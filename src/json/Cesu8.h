// UTF-16 to and from CESU-8, the script engine's own string encoding: every UTF-16 unit, a lone
// or paired surrogate included, is one sequence of one to three bytes, so characters outside
// the Basic Multilingual Plane cross as their two surrogates and come back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vintrel {

[[nodiscard]] std::string utf16_to_cesu8(std::u16string_view text);

// Also reads four-byte UTF-8 sequences (as a surrogate pair). Any byte that starts no valid
// sequence becomes one U+FFFD; zero bytes pass through as zero units.
[[nodiscard]] std::u16string cesu8_to_utf16(std::string_view bytes);

}  // namespace vintrel
