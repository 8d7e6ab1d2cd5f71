/*
 * Checks the conversions between code page 936, UTF-16 and UTF-8 against fixed rows of input and
 * expected output. Malformed input becomes U+FFFD without swallowing a following ASCII byte,
 * characters the code page lacks become '?', and zero bytes and units pass through. A separate
 * test checks that cp936_to_utf16 can report the source byte offset of each UTF-16 unit, and the
 * UTF-8 to Text round trip is checked too.
 */
#include <gtest/gtest.h>

#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// Prints two upper-case hex digits per byte, so byte mismatches are readable in failures. The
// unsigned char cast stops bytes above 0x7F from printing sign-extended; the buffer holds two
// digits plus the terminator.
std::string hex(std::string_view bytes) {
    std::string out;
    char buffer[4];
    for (const char c : bytes) {
        std::snprintf(buffer, sizeof(buffer), "%02X", static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

TEST(CodePage, DecodesCp936ToUtf16) {
    struct Row {
        std::string_view cp936;
        std::u16string expected;
        const char* why;
    };
    // When a pair is invalid and its second byte is ASCII, only the lead byte becomes U+FFFD and
    // the ASCII byte is decoded on its own. Two high bytes are replaced together as one sequence.
    const Row rows[] = {
        {"plain ascii", u"plain ascii", "ASCII is unchanged"},
        {"\xD6\xD0\xCE\xC4", u"\u4E2D\u6587", "two two-byte characters"},
        {"\xA1\xA1", u"\u3000", "full-width space"},
        {"\x80", u"\u20AC", "the single byte 0x80 is the euro sign"},
        {"\xAD\x22", u"\uFFFD\"", "a lead byte before ASCII keeps the ASCII byte"},
        {"\xA1\x40x", u"\uFFFD@x", "an unassigned pair keeps its ASCII trail byte"},
        {"a\xD6", u"a\uFFFD", "a lone lead byte at the end"},
        {"\xFF\xFF", u"\uFFFD", "an invalid pair of high bytes is one sequence"},
        {std::string_view("a\0b", 3), std::u16string(u"a\0b", 3), "zero bytes pass"},
        {"", u"", "empty"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(cp936_to_utf16(row.cp936), row.expected);
    }
}

TEST(CodePage, ReportsTheByteOffsetOfEveryUnit) {
    std::vector<int32_t> offsets;
    const std::u16string utf16 = cp936_to_utf16(
        "a\xD6\xD0"
        "b\xAD\x22",
        &offsets);
    // The offsets are byte offsets into the 6-byte input, one per unit plus one more: a at 0, the
    // pair at 1, b at 3, the bad lead at 4, the quote at 5, and a final 6 that equals the input
    // length.
    EXPECT_EQ(utf16, u"a\u4E2Db\uFFFD\"");
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 1, 3, 4, 5, 6}));
}

TEST(CodePage, EncodesUtf16ToCp936) {
    struct Row {
        std::u16string utf16;
        std::string_view cp936;
        const char* why;
    };
    const Row rows[] = {
        {u"\u4E2D\u6587", "\xD6\xD0\xCE\xC4", "Chinese"},
        {u"a\u0E01b", "a?b", "a character the code page lacks"},
        {u"\U0001F600", "?", "a character outside the basic plane is one question mark"},
        {u"\xD800x", "?x", "a lone surrogate"},
        {u"\u20AC", "\x80", "euro sign"},
        {std::u16string(u"a\0b", 3), std::string_view("a\0b", 3), "zero units pass"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Both sides go through hex, so a wrong high byte prints legibly instead of as raw bytes.
        EXPECT_EQ(hex(utf16_to_cp936(row.utf16)), hex(row.cp936));
    }
}

TEST(CodePage, DecodesUtf8WithoutSwallowingAscii) {
    struct Row {
        std::string_view utf8;
        std::u16string expected;
        const char* why;
    };
    // A truncated sequence collapses to one U+FFFD, but an overlong form and an encoded surrogate
    // give one U+FFFD per byte: 2 and 3 here.
    const Row rows[] = {
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587", "valid three-byte sequences"},
        {"\xF0\x9F\x98\x80", u"\U0001F600", "four bytes become a surrogate pair"},
        {"\xE4\xB8"
         "a",
         u"\uFFFDa", "a truncated sequence is one replacement"},
        {"\xE4\x22", u"\uFFFD\"", "a lead byte before ASCII"},
        {"\xC0\xAF", u"\uFFFD\uFFFD", "an overlong form"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "an encoded surrogate"},
        {"\xFF"
         "a",
         u"\uFFFDa", "a byte that never starts a sequence"},
        {"\xE4", u"\uFFFD", "a lone lead byte at the end"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(utf8_to_utf16(row.utf8), row.expected);
    }
}

TEST(CodePage, CrossesTheEdgesBetweenUtf8AndText) {
    // The UTF-8 input comes out as the same four code page 936 bytes as the decoding table above,
    // and text_to_utf8 reverses it.
    EXPECT_EQ(hex(utf8_to_text("\xE4\xB8\xAD\xE6\x96\x87").bytes()), "D6D0CEC4");
    EXPECT_EQ(text_to_utf8(Text("\xD6\xD0\xCE\xC4")), "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // A lone low surrogate has no UTF-8 form, so it is written as the three-byte encoding of
    // U+FFFD.
    EXPECT_EQ(utf16_to_utf8(u"\xDC00"), "\xEF\xBF\xBD");
}

}  // namespace

}  // namespace vintrel
