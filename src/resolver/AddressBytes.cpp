/*
 * Converts request addresses between forms: a typed address is percent-encoded for the request,
 * and the scheme test accepts http and https in any case. printable_address keeps valid UTF-8 as
 * is but percent-encodes undecodable bytes, control characters and invisible formatting
 * characters. address_for_display turns such a printable address into CP936 text, keeping plain
 * ASCII, converting characters the code page has and percent-encoding the rest.
 */
#include "vintrel/resolver/AddressBytes.h"

#include <cstdint>

#include "vintrel/text/AsciiText.h"
#include "vintrel/text/CodePage.h"
#include "vintrel/text/PercentEncoding.h"
#include "vintrel/text/Utf8.h"

namespace vintrel {

namespace {

// Characters that are valid but invisible, and that a terminal may act on or that reorder
// what is shown around them.
bool is_invisible_control(char32_t c) {
    // C1 controls, the left-to-right and right-to-left marks, the line and paragraph separators,
    // the bidirectional embeddings and overrides, and the isolates.
    return (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string address_for_wire(std::string_view typed) {
    return percent_encode(typed, PercentRule::request_address);
}

bool is_http_address(std::string_view address) {
    return starts_with_ignoring_case(address, "http://") ||
           starts_with_ignoring_case(address, "https://");
}

std::string printable_address(std::string_view bytes) {
    std::string printable;
    printable.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto [length, code_point] = decode_utf8_sequence(bytes);
        // An undecodable byte is encoded alone, so decoding resumes at the very next byte.
        if (length == 0) {
            append_percent_encoded(printable, bytes.substr(0, 1));
            bytes.remove_prefix(1);
            continue;
        }
        const std::string_view sequence = bytes.substr(0, length);
        if (code_point < 0x20 || code_point == 0x7F || is_invisible_control(code_point)) {
            append_percent_encoded(printable, sequence);
        } else {
            printable += sequence;
        }
        bytes.remove_prefix(length);
    }
    return printable;
}

Text address_for_display(std::string_view printable) {
    std::string display;
    display.reserve(printable.size());
    while (!printable.empty()) {
        const Utf8Sequence sequence_read = decode_utf8_sequence(printable);
        const char32_t code_point = sequence_read.code_point;
        size_t length = sequence_read.length;
        if (length == 0) {
            length = 1;  // not printable: encode it, though printable_address never leaves one
        }
        const std::string_view sequence = printable.substr(0, length);
        printable.remove_prefix(length);
        // A single ASCII byte other than NUL is kept; NUL and undecodable bytes fall through and,
        // with length 1, are percent-encoded.
        if (length == 1 && code_point != 0 && code_point < 0x80) {
            display += sequence;
            continue;
        }
        const std::string cp936 = utf16_to_cp936(utf8_to_utf16(sequence));
        // The conversion writes "?" for a character that the code page lacks.
        if (length > 1 && cp936 != "?" && !cp936.empty()) {
            display += cp936;
        } else {
            append_percent_encoded(display, sequence);
        }
    }
    return Text(std::move(display));
}

}  // namespace vintrel
