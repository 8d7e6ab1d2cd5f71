// Addresses as bytes at the edges of a resolution: what the user typed, made fit for the wire
// without losing a byte, and what the file server sent, made safe to print without losing one.
#pragma once

#include <string>
#include <string_view>

#include "vintrel/text/Text.h"

namespace vintrel {

// The typed address as a request line carries it, as a browser sends it: every byte that cannot
// stand in a URL becomes "%XX" (the UTF-8 bytes of a character, the raw byte where the input is
// not valid UTF-8, a space as %20, control bytes, NUL included, and " < > ` { }); every other
// byte stays as typed. The result is ASCII.
[[nodiscard]] std::string address_for_wire(std::string_view typed);

// The bytes with every byte that is not printable written as "%XX": control bytes and DEL,
// bytes that are not valid UTF-8, and the UTF-8 bytes of invisible controls (C1 controls, line
// and paragraph separators, direction overrides). Printable UTF-8 and every other ASCII byte
// stay as they are, so the result is valid UTF-8 that a terminal shows as it is.
[[nodiscard]] std::string printable_address(std::string_view bytes);

// A printable address (see printable_address) for the window: characters that code page 936
// has are kept as characters, any other character is written as its "%XX" UTF-8 bytes.
[[nodiscard]] Text address_for_display(std::string_view printable);

}  // namespace vintrel
