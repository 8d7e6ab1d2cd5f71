// Conversions between code page 936 (the system's text), UTF-16 (the components' text) and
// UTF-8 (pages, the terminal and the window), on glibc iconv.
//
// A character that the target lacks becomes "?". An invalid or truncated sequence becomes one
// U+FFFD and never swallows the byte after it when that byte is ASCII. Zero bytes and zero
// units pass through, so callers decide where a text ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vintrel/text/Text.h"

namespace vintrel {

// When `unit_offsets` is given it receives, for every UTF-16 unit of the result, the 0-based
// byte offset in `cp936` of the character that unit came from, plus one final entry holding
// cp936.size(); so a unit index maps back to an exact byte offset.
[[nodiscard]] std::u16string cp936_to_utf16(std::string_view cp936,
                                            std::vector<int32_t>* unit_offsets = nullptr);
[[nodiscard]] std::string utf16_to_cp936(std::u16string_view utf16);
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view utf8);
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view utf16);

// Edges of the system: the terminal and the window speak UTF-8, everything inside is Text.
[[nodiscard]] Text utf8_to_text(std::string_view utf8);
[[nodiscard]] std::string text_to_utf8(const Text& text);

}  // namespace vintrel
