// decode_utf8_text over arbitrary page bodies: no crash or sanitizer report; the text ends
// where the body's first zero byte stands, and every ASCII byte before it comes through in
// order, none swallowed by a broken sequence and none made up.
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "vintrel/resolver/PageDecoding.h"

namespace vintrel {

namespace {

// The one-byte characters of a code-page-936 text other than "?", which also stands for what
// the code page lacks. Byte 0x80 is a character of its own (the euro sign); any other byte
// 0x81-0xFF begins a pair.
std::string ascii_of_text(std::string_view text) {
    std::string ascii;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte != '?')
                ascii += static_cast<char>(byte);
            ++i;
        } else {
            i += byte == 0x80 ? 1 : 2;
        }
    }
    return ascii;
}

std::string ascii_of_body(std::string_view body) {
    std::string ascii;
    for (char c : body) {
        if (static_cast<unsigned char>(c) < 0x80 && c != '?')
            ascii += c;
    }
    return ascii;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const Text text = decode_utf8_text(Bytes(body));
    const std::string_view before_zero = body.substr(0, body.find('\0'));

    FUZZ_CHECK(text.str().find('\0') == std::string::npos);
    FUZZ_CHECK(ascii_of_text(text.bytes()) == ascii_of_body(before_zero));
    if (ascii_of_body(before_zero).size() == before_zero.size() &&
        before_zero.find('?') == std::string_view::npos) {
        FUZZ_CHECK(text.bytes() == before_zero);
    }
    return 0;
}

}  // namespace vintrel
