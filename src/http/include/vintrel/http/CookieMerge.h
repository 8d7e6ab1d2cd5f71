// Cookie bookkeeping for web requests: keeps a caller's cookie string up to date with the
// cookies a response has just set. A cookie string holds entries name "=" value separated by
// ";"; the strings written here separate them by "; " and hold no other space. Plain text
// functions without state; none of them fails.
#pragma once

#include <cstdint>

#include "vintrel/text/Text.h"

namespace vintrel {

// Merges `new_cookies` into `cookies`. On return `cookies` holds the new entries in their own
// order, then the old entries whose names the new ones did not carry, without entries ending
// in "=deleted" and without repeated entries; `new_cookies` holds its text with every space
// removed. Returns a copy of the merged string.
Text merge_cookies(Text& cookies, Text& new_cookies);

// The text before the entry's first "=", or the whole entry when it has none; trimmed.
[[nodiscard]] Text cookie_name(const Text& entry);

// Whether some entry of the list has the name `name` (case-sensitive).
[[nodiscard]] bool contains_cookie_name(const TextArray& entries, const Text& name);

// `text` cut at `separator`, every member that equals an earlier one left out, joined again.
[[nodiscard]] Text remove_duplicates(const Text& text, const Text& separator);

// The 1-based number of the first member equal to `text`, or -1.
[[nodiscard]] int32_t find_in_text_array(const TextArray& array, const Text& text);

}  // namespace vintrel
