/*
 * Implements the code page 936 source with iconv, converting to little-endian UTF-16; if opening
 * fails, the handle stays invalid and is never closed.
 */
#include <iconv.h>

#include "Cp936Source.h"

namespace vintrel {

namespace {

const auto no_handle = reinterpret_cast<iconv_t>(-1);

}  // namespace

Cp936Source::Cp936Source() : handle_(iconv_open("UTF-16LE", "CP936")) {}

Cp936Source::~Cp936Source() {
    if (handle_ != no_handle) {
        iconv_close(handle_);
    }
}

bool Cp936Source::valid() const {
    return handle_ != no_handle;
}

char16_t Cp936Source::convert(const char* in, size_t length) {
    // Resets the shift state so that each call starts fresh.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char16_t out[4] = {};
    char* in_cursor = const_cast<char*>(in);
    char* out_cursor = reinterpret_cast<char*>(out);
    size_t in_left = length;
    size_t out_left = sizeof(out);
    // Fails unless every input byte was consumed and exactly one unit came out.
    if (iconv(handle_, &in_cursor, &in_left, &out_cursor, &out_left) == static_cast<size_t>(-1) ||
        in_left != 0 || sizeof(out) - out_left != sizeof(char16_t)) {
        return cp936_unmapped;
    }
    return out[0];
}

}  // namespace vintrel
