// What the fuzz targets share: a property check that reports the broken property and aborts,
// so that libFuzzer keeps the input that broke it, and the character walk of the text layer
// for properties that depend on it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vintrel {

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

// Whether the character walk of the text layer (a byte 0x80-0xFF begins a two-byte character)
// ends on a lead byte that has no partner.
inline bool ends_with_lone_lead_byte(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        if ((static_cast<unsigned char>(bytes[i]) & 0x80) != 0) {
            if (i + 1 == bytes.size()) {
                return true;
            }
            i += 2;
        } else {
            ++i;
        }
    }
    return false;
}

}  // namespace vintrel
