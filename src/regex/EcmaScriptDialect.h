// The ECMAScript regular-expression dialect on top of PCRE2: the pattern rewrites that make
// PCRE2 read a pattern as that dialect does, and the expansion of replacement texts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "CompiledPattern.h"

namespace vintrel {

// The pattern rewritten for PCRE2 (compiled without multiline, with PCRE2_ALT_BSUX and
// PCRE2_ALLOW_EMPTY_CLASS): "." becomes a class without the four line terminators (LF, CR,
// U+2028, U+2029); with `multiline` "^" and "$" also hold next to those terminators; "\v" is
// the vertical tab; an escaped letter without a meaning in the dialect stands for itself.
[[nodiscard]] std::u16string translate_pattern(std::u16string_view pattern, bool multiline);

// Appends `replacement` with "$1".."$99", "$&", "$`", "$'" and "$$" expanded for one match of
// `subject` (`groups[0]` is the whole match). A "$" that forms none of these stays as it is;
// a group that took no part gives the empty text.
void expand_replacement(std::u16string& out, std::u16string_view replacement,
                        std::u16string_view subject, std::span<const UnitRange> groups);

}  // namespace vintrel
