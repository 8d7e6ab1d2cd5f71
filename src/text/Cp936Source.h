// Where the tables of code page 936 come from: the system's own converter, asked one
// character at a time (glibc's iconv on Linux, the code page API on Windows). The build picks
// the source file for the platform.
#pragma once

#include <cstddef>

namespace vintrel {

// No character of code page 936 decodes to U+0000 from one or two non-zero bytes.
inline constexpr char16_t cp936_unmapped = 0;

class Cp936Source {
public:
    Cp936Source();
    ~Cp936Source();
    Cp936Source(const Cp936Source&) = delete;
    Cp936Source& operator=(const Cp936Source&) = delete;

    // False when the system has no converter for code page 936.
    [[nodiscard]] bool valid() const;
    // The UTF-16 unit of one complete character of `length` bytes, or cp936_unmapped when
    // the bytes are not one character that maps to a single unit.
    [[nodiscard]] char16_t convert(const char* in, size_t length);

private:
    void* handle_;
};

}  // namespace vintrel
