/*
 * Turns Text and UTF-16 into the wide strings Win32 calls take, and reads a control's text back as
 * UTF-16.
 */
#include "WideText.h"

#include "vintrel/text/CodePage.h"

namespace vintrel {

std::wstring to_wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

std::wstring to_wide(const Text& text) {
    return to_wide(cp936_to_utf16(text.bytes()));
}

std::u16string window_text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return {};
    }
    // One extra unit holds the terminator; the resize then keeps only what was copied.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return std::u16string(text.begin(), text.end());
}

}  // namespace vintrel
