/*
 * Percent-encodes bytes under one of three rules and decodes escapes back. Each rule's set of
 * escaped bytes is built at compile time into a table indexed by the rule's value. Encoding looks
 * each byte up there and writes the escaped ones through append_percent_encoded, while decoding
 * turns each well-formed escape back into its byte and copies everything else unchanged.
 */
#include "vintrel/text/PercentEncoding.h"

#include <array>
#include <cstdint>

namespace vintrel {

namespace {

constexpr char upper_hex_digits[] = "0123456789ABCDEF";

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One row per rule, one bit per byte: set when the byte is escaped.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet byte_set(PercentRule rule) {
    ByteSet set{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const bool control = byte < 0x20 || byte == 0x7F;
        switch (rule) {
            case PercentRule::request_address:
                // Besides control bytes, the space and non-ASCII bytes, the double quote, angle
                // brackets, backtick and braces are escaped.
                set[byte] = control || byte == ' ' || byte >= 0x80 ||
                            std::string_view("\"<>`{}").find(static_cast<char>(byte)) !=
                                std::string_view::npos;
                break;
            case PercentRule::header_value:
                set[byte] = control && byte != '\t';
                break;
            case PercentRule::every_byte:
                set[byte] = true;
                break;
        }
    }
    return set;
}

// percent_encode indexes this array by the rule cast to size_t, so this order must match the
// enumerators' values.
constexpr std::array<ByteSet, 3> escaped_bytes = {byte_set(PercentRule::request_address),
                                                  byte_set(PercentRule::header_value),
                                                  byte_set(PercentRule::every_byte)};

}  // namespace

// Escapes every byte it is given, in uppercase hex: 0x2F becomes %2F.
void append_percent_encoded(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += upper_hex_digits[byte >> 4];
        out += upper_hex_digits[byte & 0x0F];
    }
}

std::string percent_encode(std::string_view bytes, PercentRule rule) {
    const ByteSet& escaped = escaped_bytes[static_cast<size_t>(rule)];
    std::string encoded;
    encoded.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (escaped[static_cast<unsigned char>(bytes[i])]) {
            append_percent_encoded(encoded, bytes.substr(i, 1));
        } else {
            encoded += bytes[i];
        }
    }
    return encoded;
}

std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' counts only with two hex digits after it, so "%4g" and a trailing "%4" are copied
        // as they are, while "%41" becomes 'A'.
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
        if (low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace vintrel
