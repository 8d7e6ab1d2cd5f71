#include <windows.h>

#include "Cp936Source.h"

namespace vintrel {

namespace {

constexpr UINT code_page_936 = 936;

}  // namespace

Cp936Source::Cp936Source() : handle_(nullptr) {}

Cp936Source::~Cp936Source() = default;

bool Cp936Source::valid() const {
    return IsValidCodePage(code_page_936) != 0;
}

char16_t Cp936Source::convert(const char* in, size_t length) {
    // Strict: a sequence that is not a character fails instead of becoming the default one.
    wchar_t out[4] = {};
    const int units = MultiByteToWideChar(code_page_936, MB_ERR_INVALID_CHARS, in,
                                          static_cast<int>(length), out, 4);
    if (units != 1) {
        return cp936_unmapped;
    }
    return static_cast<char16_t>(out[0]);
}

}  // namespace vintrel
