// The window's edges: Win32 controls hold UTF-16, everything inside is Text (code page 936).
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

#include "vintrel/text/Text.h"

namespace vintrel {

[[nodiscard]] std::wstring to_wide(std::u16string_view text);
[[nodiscard]] std::wstring to_wide(const Text& text);
// A control's whole text.
[[nodiscard]] std::u16string window_text(HWND window);

}  // namespace vintrel
