// UTF-8 read strictly, and text made safe for a terminal.
#include "vintrel/text/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vintrel {

namespace {

// Each row pairs some bytes with the length and code point that decode_utf8_sequence should give,
// where a length of 0 means the bytes are rejected.
TEST(Utf8Test, ReadsOnlyStrictSequences) {
    struct Row {
        std::string bytes;
        size_t length;
        char32_t code_point;
    };
    const Row rows[] = {
        {"a", 1, U'a'},
        {"\xC3\xA9", 2, U'é'},
        {"\xE6\xA0\xB7", 3, U'样'},
        {"\xF0\x9F\x99\x82", 4, U'🙂'},
        {"\xC0\xAF", 0, 0},          // overlong
        {"\xED\xA0\x80", 0, 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
        {"\xE6\xA0", 0, 0},          // cut short
        {"\x80", 0, 0},              // a lone continuation byte
        {"\xFF", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        const Utf8Sequence sequence = decode_utf8_sequence(row.bytes);
        EXPECT_EQ(sequence.length, row.length);
        // The code point is compared only when the sequence is accepted, because nothing is
        // expected of it for a rejected one.
        if (row.length != 0) {
            EXPECT_EQ(sequence.code_point, row.code_point);
        }
        // is_valid_utf8 must agree with the decoder. It is true only when one sequence takes up
        // every byte: "\xE6\xA0" decodes to length 0 against a size of 2, so it is false, and "a"
        // gives 1 against 1, so it is true.
        EXPECT_EQ(is_valid_utf8(row.bytes), row.length == row.bytes.size());
    }
    EXPECT_TRUE(is_valid_utf8(""));
}

// Each byte that is escaped turns into \xHH in upper-case hex, one escape per byte of a sequence.
// The backslash is escaped as \x5C, so a literal "\x1B" in the input can't be mistaken for an
// escape. The zero-width space and U+2065 pass through unchanged.
TEST(Utf8Test, TerminalSafeEscapesWhatATerminalWouldObey) {
    struct Row {
        std::string text;
        std::string safe;
    };
    const Row rows[] = {
        {"样本.bin", "样本.bin"},
        {"a\x1B[2Jb", "a\\x1B[2Jb"},
        {"line\r\nbreak", "line\\x0D\\x0Abreak"},
        {"c1\xC2\x9B"
         "31m",
         "c1\\xC2\\x9B31m"},
        {"bad\xFF"
         "x",
         "bad\\xFFx"},
        {"cut\xE6\xA0", "cut\\xE6\\xA0"},
        {"del\x7F", "del\\x7F"},
        {"back\\slash", "back\\x5Cslash"},
        // Bidirectional controls and separators, which would show a name other than it is.
        {"invoice\u202Efdp.exe", "invoice\\xE2\\x80\\xAEfdp.exe"},
        {"a\u202Ab\u202Dc\u2066d\u2069e",
         "a\\xE2\\x80\\xAAb\\xE2\\x80\\xADc\\xE2\\x81\\xA6d\\xE2\\x81\\xA9e"},
        {"l\u200Er\u200Fs\u2028p\u2029",
         "l\\xE2\\x80\\x8Er\\xE2\\x80\\x8Fs\\xE2\\x80\\xA8p\\xE2\\x80\\xA9"},
        {"zero\u200Bwidth\u2065", "zero\u200Bwidth\u2065"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.safe);
        EXPECT_EQ(terminal_safe(row.text), row.safe);
    }
}

}  // namespace

}  // namespace vintrel
