// The text operations: exact positions and edge results, the two-byte character walk, the
// number formats, and that no byte sequence or out-of-range number trips them up.
#include "vintrel/text/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vintrel {

namespace {

// These limits are fed in as positions and counts to show that every operation clamps them without
// overflowing.
constexpr int32_t int_min = std::numeric_limits<int32_t>::min();
constexpr int32_t int_max = std::numeric_limits<int32_t>::max();

// A few code-page-936 characters.
const std::string zhong = "\xD6\xD0";             // 中
const std::string full_width_space = "\xA1\xA1";  // 　 (U+3000)

// Copies split results into std::strings so gtest can compare and print whole member lists.
std::vector<std::string> members_of(const TextArray& array) {
    std::vector<std::string> members;
    for (const Text& member : array) {
        members.push_back(member.str());
    }
    return members;
}

// A row for operations whose result is a text: what was computed, and what it must be.
struct TextRow {
    const char* what;
    Text actual;
    std::string expected;
};

// Compares through str(), so a failure prints the bytes, with the row's what shown as the trace.
void check_rows(const std::vector<TextRow>& rows) {
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.actual.str(), row.expected);
    }
}

TEST(Text, ConstructionStopsAtTheFirstZeroByte) {
    // A zero byte ends the text even in a string_view of known length: of 5 bytes, 2 are kept. A
    // null pointer gives the empty text.
    EXPECT_EQ(Text(std::string_view("ab\0cd", 5)).str(), "ab");
    EXPECT_EQ(Text(std::string("\0x", 2)).str(), "");
    EXPECT_TRUE(Text(static_cast<const char*>(nullptr)).empty());
    EXPECT_EQ(Text(nullptr), Text(""));
}

TEST(TextCutting, CountsBytesAndClampsOutOfRangeArguments) {
    // Positions are 1-based and count bytes. Left, right and mid counts are clamped to the text,
    // but a mid start of 0 or below gives empty rather than starting at 1. Because bytes are
    // counted, text_left of two two-byte characters at 3 keeps the first lead byte of the second.
    check_rows({
        {"length of abc", number_to_text(text_length("abc")), "3"},
        {"length of empty", number_to_text(text_length({})), "0"},
        {"left -2", text_left("abc", -2), ""},
        {"left 0", text_left("abc", 0), ""},
        {"left 2", text_left("abc", 2), "ab"},
        {"left of empty", text_left({}, 3), ""},
        {"left huge", text_left("abc", int_max), "abc"},
        {"left int_min", text_left("abc", int_min), ""},
        {"right 5", text_right("abc", 5), "abc"},
        {"right 2", text_right("abc", 2), "bc"},
        {"right -1", text_right("abc", -1), ""},
        {"right huge", text_right("abc", int_max), "abc"},
        {"mid from 0", text_mid("abc", 0, 2), ""},
        {"mid from -5", text_mid("abc", -5, 10), ""},
        {"mid from 2 for 5", text_mid("abc", 2, 5), "bc"},
        {"mid from 2 for 1", text_mid("abc", 2, 1), "b"},
        {"mid from 3 for 1", text_mid("abc", 3, 1), "c"},
        {"mid from 4", text_mid("abc", 4, 1), ""},
        {"mid count 0", text_mid("abc", 1, 0), ""},
        {"mid huge start", text_mid("abc", int_max, int_max), ""},
        {"mid huge count", text_mid("abc", 2, int_max), "bc"},
        {"left cuts a character in two", text_left(Text(zhong + zhong), 3), "\xD6\xD0\xD6"},
        {"mid starts inside a character", text_mid(Text(zhong), 2, 1), "\xD0"},
    });
}

// start is a 1-based byte position; expected is the 1-based position of the match, or -1.
struct FindRow {
    std::string text;
    std::string sought;
    int32_t start;
    bool ignore_case;
    int32_t expected;
};

TEST(FindText, PositionsAndCharacterBoundaries) {
    // A start at or below 1 searches from the beginning, and a start past the end gives -1. The
    // search walks characters from the start byte, where a high byte takes the next byte with it,
    // so matches are tried only at those steps. From byte 1 of C1 B0 B0 B0 B0 the steps are 1 and
    // 3, so B0 B0 is found at 3, not 2. Ignoring case folds only ASCII A–Z, including a pair's
    // second byte.
    const std::vector<FindRow> rows = {
        {"abc", "b", 1, false, 2},
        {"abc", "b", 0, false, 2},
        {"abc", "b", -5, false, 2},
        {"abc", "b", int_min, false, 2},
        {"abcabc", "abc", 2, false, 4},
        {"abc", "b", 3, false, -1},
        {"abc", "c", 3, false, 3},
        {"abc", "", 1, false, 1},
        {"abc", "", 3, false, 1},  // 1, not the start position
        {"abc", "", 4, false, -1},
        {"abc", "", int_max, false, -1},
        {"", "", 1, false, -1},
        {"", "a", 1, false, -1},
        {"abc", "abcd", 1, false, -1},
        {"ABC", "b", 1, false, -1},
        {"ABC", "b", 1, true, 2},
        {"abc", "B", 1, true, 2},
        {"a[c", "{", 1, true, -1},  // only letters fold: "[" is not "{" less 0x20
        {"aaab", "aab", 1, false, 2},
        {"abababc", "ababc", 1, false, 3},
        {zhong + zhong, "\xD0\xD6", 1, false, -1},  // straddles two characters
        {zhong + zhong, zhong, 2, false, -1},       // from byte 2 the walk is 0xD0 0xD6, then 0xD0
        {zhong + zhong, zhong, 3, false, 3},
        {zhong + "a", "a", 1, false, 3},
        {zhong + "a", "a", 3, false, 3},
        {zhong + "a", "a", 2, false, -1},  // the walk pairs 0xD0 with "a"
        {zhong + "a",
         "\xD0"
         "a",
         2, false, 2},
        {"\xC1\xB0\xB0\xB0\xB0x", "\xB0\xB0", 1, false, 3},  // first occurrence straddles
        {"a\xD6", "\xD6", 1, false, -1},  // a lone lead byte at the end ends the walk
        {"a\xD6", "a\xD6", 1, false, 1},
        {"\xA1\xA1\xA1", "\xA1\xA1", 2, false, 2},
        {"\xA1\xA1\xA1", "\xA1", 1, false, 1},
        {"\xA1\xA1\xA1", "\xA1", 2, false, 2},
        {"\xA1\xA1\xA1", "\xA1", 3, false, -1},
        {"\xC1"
         "A\xC1"
         "a",
         "\xC1"
         "a",
         1, true, 1},                           // the second byte of a character folds too
        {"\xA3\xC1", "\xA3\xE1", 1, true, -1},  // Ａ and ａ (full width) do not fold
        {"set-cookie: x", "Set-Cookie", 1, true, 1},
    };
    for (const FindRow& row : rows) {
        // PrintToString escapes the high bytes, so the trace stays readable.
        SCOPED_TRACE(testing::PrintToString(row.text) + " / " + testing::PrintToString(row.sought) +
                     " from " + std::to_string(row.start));
        EXPECT_EQ(find_text(Text(row.text), Text(row.sought), row.start, row.ignore_case),
                  row.expected);
    }
}

struct SplitRow {
    std::string text;
    std::string delimiter;
    std::vector<std::string> expected;
};

TEST(SplitText, MembersAtEveryDelimiterOnACharacterBoundary) {
    // A leading delimiter and consecutive delimiters give empty members, but a trailing one adds
    // none. An empty text gives no members, and an empty delimiter gives the text whole. Matches
    // do not overlap: "a;;;b" split at ";;" takes the first two ';' and leaves ";b".
    const std::vector<SplitRow> rows = {
        {"a;b;", ";", {"a", "b"}},
        {";a", ";", {"", "a"}},
        {"a;;b", ";", {"a", "", "b"}},
        {";", ";", {""}},
        {";;", ";", {"", ""}},
        {"", ";", {}},
        {"", "", {}},
        {"abc", "", {"abc"}},
        {"abc", ";", {"abc"}},
        {"a; b; c", "; ", {"a", "b", "c"}},
        {"a;;b", ";;", {"a", "b"}},
        {"a;;;b", ";;", {"a", ";b"}},
        {"aXbxc", "x", {"aXb", "c"}},        // letter case always counts
        {"\xD6;a;b", ";", {"\xD6;a", "b"}},  // 0xD6 0x3B is one character
        {"a;\xD6", ";", {"a", "\xD6"}},
        {zhong + ";" + zhong, zhong, {"", ";"}},
    };
    for (const SplitRow& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.text) + " at " +
                     testing::PrintToString(row.delimiter));
        EXPECT_EQ(members_of(split_text(Text(row.text), Text(row.delimiter))), row.expected);
    }
}

TEST(ReplaceText, EveryOccurrenceOnceWithoutOverlap) {
    const std::string two_lines = "set-cookie: a=1\r\nSET-COOKIE: b=2\r\n";
    // Occurrences are taken left to right without overlap, and the inserted replacement is never
    // searched again. Passing false as the fourth argument ignores case; by default case counts.
    check_rows({
        {"case-sensitive", replace_text("aAa", "a", "b"), "bAb"},
        {"ignoring case", replace_text("aAa", "a", "b", false), "bbb"},
        {"no overlap", replace_text("aaaa", "aa", "a"), "aa"},
        {"replacement not searched again", replace_text("ab", "a", "aa"), "aab"},
        {"empty replacement deletes", replace_text("a;b;", ";", ""), "ab"},
        {"empty sought", replace_text("abc", "", "x"), "abc"},
        {"empty text", replace_text({}, "a", "x"), ""},
        {"sought longer than text", replace_text("ab", "abc", "x"), "ab"},
        {"header names", replace_text(Text(two_lines), "Set-Cookie", "Set-Cookie", false),
         "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n"},
        {"only on boundaries", replace_text(Text(zhong + zhong), "\xD0\xD6", "x"), zhong + zhong},
        {"after a two-byte character", replace_text(Text(zhong + "a"), "a", "b"), zhong + "b"},
        {"lone lead byte kept", replace_text("a\xD6", "a", "b"), "b\xD6"},
        {"quote marker", replace_text(Text("=" + quote_marker.str() + "v"), quote_marker, "\""),
         "=\"v"},
    });
}

TEST(Spaces, OnlyTheTwoSpaceCharactersCount) {
    // Only the ASCII space and the two-byte full-width space count, so tabs, CR and LF stay. A
    // lone lead byte at the end is dropped, but trimming stops there: in " a \xD6" the space
    // before it is kept.
    check_rows({
        {"trim ascii", trim_spaces("  a b  "), "a b"},
        {"trim keeps tabs", trim_spaces("\ta\t "), "\ta\t"},
        {"trim full width", trim_spaces(Text(full_width_space + "a" + full_width_space)), "a"},
        {"trim mixed run", trim_spaces(Text(" " + full_width_space + " a " + full_width_space)),
         "a"},
        {"trim all spaces", trim_spaces("   "), ""},
        {"trim empty", trim_spaces({}), ""},
        {"trim keeps CR LF", trim_spaces(" a\r\n"), "a\r\n"},
        {"trim lone lead byte", trim_spaces(" a \xD6"), "a "},
        {"trim only a lone lead", trim_spaces("\xD6"), ""},
        {"trim three 0xA1", trim_spaces("\xA1\xA1\xA1"), ""},
        {"trim four 0xA1", trim_spaces("\xA1\xA1\xA1\xA1"), ""},
        // 0xB0 0xA1 is one character (啊), so the 0xA1 0xA1 after it is a space.
        {"trim after 0xB0 0xA1", trim_spaces("\xB0\xA1\xA1\xA1"), "\xB0\xA1"},
        // 0xB0 0xA1 0xA1 0x20: the second 0xA1 pairs with the space, nothing trims.
        {"trim straddling pair", trim_spaces("\xB0\xA1\xA1 "), "\xB0\xA1\xA1 "},
        {"remove", remove_spaces(Text("a b" + full_width_space + "c")), "abc"},
        {"remove keeps tabs", remove_spaces(" \ta\n "), "\ta\n"},
        {"remove straddling pair", remove_spaces("\xB0\xA1\xA1\xB0"), "\xB0\xA1\xA1\xB0"},
        {"remove lone lead byte", remove_spaces("a b\xD6"), "ab"},
        {"remove three 0xA1", remove_spaces("\xA1\xA1\xA1"), ""},
        {"remove only spaces", remove_spaces(Text("  " + full_width_space)), ""},
        {"remove empty", remove_spaces({}), ""},
    });
}

TEST(JoiningAndComparing, BytesInOrderUnsignedComparison) {
    check_rows({
        {"concat", concat_text("a", Text(), "bc", "d"), "abcd"},
        {"concat list", concat_text({Text("x"), Text(zhong)}), "x" + zhong},
        {"concat empty", concat_text(Text(), Text()), ""},
    });
    struct Row {
        std::string a, b;
        int sign;
    };
    // Bytes compare unsigned and in order, and a prefix sorts first. Only the sign is checked, so
    // any magnitude passes. "A" is below "a" because 0x41 < 0x61: there is no case folding.
    for (const Row& row : std::vector<Row>{{"", "", 0},
                                           {"a", "a", 0},
                                           {"a", "b", -1},
                                           {"b", "a", 1},
                                           {"ab", "a", 1},
                                           {"", "a", -1},
                                           {"\xD6", "a", 1},  // unsigned: 0xD6 > 0x61
                                           {"A", "a", -1}}) {
        SCOPED_TRACE(testing::PrintToString(row.a) + " vs " + testing::PrintToString(row.b));
        const int result = compare_text(Text(row.a), Text(row.b));
        EXPECT_EQ((result > 0) - (result < 0), row.sign);
    }
}

TEST(NumberToText, IntegersAndThirteenDigitRealsWithThreeDigitExponents) {
    // Reals keep at most 13 significant digits, and a 14th digit switches to exponent form.
    // Exponents are padded to three digits, so 1e21 prints as 1e+021. Small values switch at 1e-5,
    // where 0.0001 stays fixed. Rounding 9999999999999.5 to 13 digits carries into a 14th digit
    // and gives 1e+013.
    check_rows({
        {"int 0", number_to_text(0), "0"},
        {"int -12", number_to_text(-12), "-12"},
        {"int max", number_to_text(int_max), "2147483647"},
        {"int min", number_to_text(int_min), "-2147483648"},
        {"0", number_to_text(0.0), "0"},
        {"3", number_to_text(3.0), "3"},
        {"2.5", number_to_text(2.5), "2.5"},
        {"-2.5", number_to_text(-2.5), "-2.5"},
        {"0.1", number_to_text(0.1), "0.1"},
        {"one third", number_to_text(1.0 / 3.0), "0.3333333333333"},
        {"13 digits", number_to_text(1234567890123.0), "1234567890123"},
        {"14 digits", number_to_text(12345678901234.0), "1.234567890123e+013"},
        {"rounds up into exponent form", number_to_text(9999999999999.5), "1e+013"},
        {"1e21", number_to_text(1e21), "1e+021"},
        {"0.00001", number_to_text(0.00001), "1e-005"},
        {"0.0001 stays fixed", number_to_text(0.0001), "0.0001"},
        {"1.5e-7", number_to_text(1.5e-7), "1.5e-007"},
        {"three digits already", number_to_text(1e100), "1e+100"},
        {"negative tiny", number_to_text(-2.5e-300), "-2.5e-300"},
        {"largest", number_to_text(std::numeric_limits<double>::max()), "1.797693134862e+308"},
        {"infinity", number_to_text(INFINITY), "inf"},
    });
}

TEST(BytesOperations, LengthsZerosEqualityAndConversion) {
    // bytes_length counts all 5 bytes, zeros included; bytes_to_text keeps only what comes before
    // the first zero.
    const Bytes with_zero(std::string_view("ab\0cd", 5));
    check_rows({
        {"stops at zero", bytes_to_text(with_zero), "ab"},
        {"empty", bytes_to_text(Bytes()), ""},
        {"unchanged bytes", bytes_to_text(Bytes(std::string_view("\xD6\xD0\xFF"))), "\xD6\xD0\xFF"},
        {"leading zero", bytes_to_text(zero_bytes(3)), ""},
    });
    EXPECT_EQ(bytes_length(with_zero), 5);
    EXPECT_EQ(bytes_length(Bytes()), 0);
    EXPECT_EQ(zero_bytes(4).view(), std::string_view("\0\0\0\0", 4));
    EXPECT_EQ(bytes_length(zero_bytes(0)), 0);
    EXPECT_EQ(bytes_length(zero_bytes(-7)), 0);
    EXPECT_TRUE(bytes_equal(Bytes(), Bytes()));
    EXPECT_TRUE(bytes_equal(zero_bytes(0), Bytes()));
    EXPECT_TRUE(bytes_equal(with_zero, Bytes(std::string_view("ab\0cd", 5))));
    EXPECT_FALSE(bytes_equal(Bytes(std::string_view("a")), Bytes(std::string_view("ab"))));
    EXPECT_FALSE(bytes_equal(with_zero, Bytes(std::string_view("ab\0ce", 5))));
    EXPECT_FALSE(bytes_equal(zero_bytes(1), Bytes()));
}

TEST(TextBetween, BytesStrictlyBetweenTheMarkers) {
    const Text headers("HTTP/1.1 302 Found\r\nLocation: /x/y\r\nServer: z\r\n");
    const Text quote_in_value("a=\"v\";");
    const Text equals_quote = concat_text("=", quote_marker);
    // Returns the bytes between the first start marker and the next end marker after it; a missing
    // marker or an empty end marker gives empty. An empty start marker counts from the beginning.
    // The end is searched only after the start marker ends, so "aXa" between "a" and "a" is X.
    check_rows({
        {"location", text_between(headers, "Location: ", "\r\n"), "/x/y"},
        {"no CR LF after it", text_between("HTTP/1.1 302\r\nLocation: /x/y", "Location: ", "\r\n"),
         ""},
        {"quote marker", text_between(quote_in_value, equals_quote, quote_marker), "v"},
        {"adjacent markers", text_between("abc", "a", "b"), ""},
        {"no end marker", text_between("abc", "a", "x"), ""},
        {"no start marker", text_between("abc", "x", "c"), ""},
        {"empty end marker", text_between("abc", "a", ""), ""},
        {"empty start marker", text_between("abc", "", "c"), "ab"},
        {"first start marker counts", text_between("[a][b]", "[", "]"), "a"},
        {"from a start position", text_between("[a][b]", "[", "]", 3), "b"},
        {"start marker at the end", text_between("ab[", "[", "]"), ""},
        {"ignoring case", text_between("LOCATION: /z\r\n", "Location: ", "\r\n", 0, true), "/z"},
        {"case counts by default", text_between("LOCATION: /z\r\n", "Location: ", "\r\n"), ""},
        {"markers do not overlap", text_between("aXa", "a", "a"), "X"},
        {"cookie line", text_between("Set-Cookie: sid=1; path=/", "Set-Cookie:", ";"), " sid=1"},
        {"huge start", text_between("[a]", "[", "]", int_max), ""},
        {"two-byte text", text_between(Text(zhong + "[" + zhong + "]"), "[", "]"), zhong},
    });
}

// Straight from the description of the character walk, quadratic and obviously right; the
// library's linear searches must agree with it on every input.
namespace reference {

// Any byte with the high bit set starts a two-byte step in this walk, 0x80 and 0xFF included.
bool lead(const std::string& s, size_t i) {
    return (static_cast<unsigned char>(s[i]) & 0x80);
}

// s.size() - i cannot underflow, because every caller keeps i below s.size(). Folding maps only
// A–Z, the same rule the library keeps.
bool matches_at(const std::string& s, size_t i, const std::string& sought, bool ignore_case) {
    if (s.size() - i < sought.size()) {
        return false;
    }
    for (size_t k = 0; k < sought.size(); ++k) {
        auto a = static_cast<unsigned char>(s[i + k]);
        auto b = static_cast<unsigned char>(sought[k]);
        if (ignore_case) {
            a = (a >= 'A' && a <= 'Z') ? a + 32 : a;
            b = (b >= 'A' && b <= 'Z') ? b + 32 : b;
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

int32_t find(const std::string& s, const std::string& sought, int32_t start, bool ignore_case) {
    // A start at or below 1, int_min included, begins at byte 0. The offset check runs before the
    // empty-sought check, which is why ("abc", "", 4) is -1 while ("abc", "", 3) is 1.
    const size_t offset = start <= 1 ? 0 : static_cast<size_t>(start - 1);
    if (offset >= s.size()) {
        return -1;
    }
    if (sought.empty()) {
        return 1;
    }
    // The walk stops before a lone lead byte at the very end, so that byte is never tried as a
    // match position.
    for (size_t i = offset; i < s.size() && !(lead(s, i) && i + 1 == s.size());
         i += lead(s, i) ? 2u : 1u) {
        if (matches_at(s, i, sought, ignore_case)) {
            return static_cast<int32_t>(i) + 1;
        }
    }
    return -1;
}

// The pieces between the matches of the walk from the start, and the matches' offsets.
std::vector<size_t> matches(const std::string& s, const std::string& sought, bool ignore_case) {
    std::vector<size_t> found;
    // After a match the walk resumes right after it, so the later steps line up with that end
    // rather than with the steps a plain walk would have taken.
    for (size_t i = 0; i < s.size() && !(lead(s, i) && i + 1 == s.size());) {
        if (matches_at(s, i, sought, ignore_case)) {
            found.push_back(i);
            i += sought.size();
        } else {
            i += lead(s, i) ? 2u : 1u;
        }
    }
    return found;
}

std::vector<std::string> split(const std::string& s, const std::string& delimiter) {
    if (s.empty()) {
        return {};
    }
    if (delimiter.empty()) {
        return {s};
    }
    std::vector<std::string> members;
    size_t cut = 0;
    for (size_t at : matches(s, delimiter, false)) {
        members.push_back(s.substr(cut, at - cut));
        cut = at + delimiter.size();
    }
    // A trailing delimiter leaves cut equal to s.size(), so no empty last member is added. For ";"
    // the one match at 0 gives {""}, then cut is 1 and the loop stops.
    if (cut < s.size()) {
        members.push_back(s.substr(cut));
    }
    return members;
}

std::string replace(const std::string& s, const std::string& sought, const std::string& by,
                    bool case_sensitive) {
    // case_sensitive is inverted into the ignore_case argument of matches. The text after the last
    // match, lone lead byte included, is appended unchanged.
    if (s.empty() || sought.empty()) {
        return s;
    }
    std::string result;
    size_t copied = 0;
    for (size_t at : matches(s, sought, !case_sensitive)) {
        result += s.substr(copied, at - copied) + by;
        copied = at + sought.size();
    }
    return result + s.substr(copied);
}

}  // namespace reference

TEST(Scanning, AgreesWithTheCharacterWalkOnRandomTexts) {
    // Few distinct bytes, so that matches, near matches and straddling occurrences abound.
    const std::string alphabet = std::string("aAb; ") + "\xA1\xD6\xD0";
    // A fixed seed makes every run use the same 4000 inputs, so a failure can be reproduced.
    std::mt19937 random(20240611);
    auto random_text = [&](size_t max_length) {
        std::string s(random() % (max_length + 1), ' ');
        for (char& c : s) {
            c = alphabet[random() % alphabet.size()];
        }
        return s;
    };
    for (int round = 0; round < 4000; ++round) {
        const std::string text = random_text(24);
        const std::string sought = random_text(4);
        // Starts range from -2 to 27, covering positions below 1, inside the text and past the
        // 24-byte maximum length.
        const int32_t start = static_cast<int32_t>(random() % 30) - 2;
        const bool flag = random() % 2 == 0;
        SCOPED_TRACE(testing::PrintToString(text) + " / " + testing::PrintToString(sought) +
                     " from " + std::to_string(start));
        // ASSERT stops the test at the first disagreement, so the trace names one failing input.
        ASSERT_EQ(find_text(Text(text), Text(sought), start, flag),
                  reference::find(text, sought, start, flag));
        ASSERT_EQ(members_of(split_text(Text(text), Text(sought))), reference::split(text, sought));
        ASSERT_EQ(replace_text(Text(text), Text(sought), "#", flag).str(),
                  reference::replace(text, sought, "#", flag));
    }
}

// Under the sanitizer build these prove that no operation reads outside its arguments or
// loops, whatever bytes and numbers it gets; the checks are what holds for every input.
TEST(BadInput, NoOperationFailsOnAnyBytesOrNumbers) {
    // Each text is also used as sought text, delimiter and marker against every other, so empty
    // texts, lone leads and odd runs of 0xA1 meet each operation in each role.
    const std::vector<std::string> texts = {
        "",
        "\xD6",
        "a\xD6",
        "\xA1",
        "\xA1\xA1\xA1",
        "\xA1\xA1\xA1\xA1\xA1\xA1\xA1",
        "\xFF\xFF\xFF",
        " \xA1",
        "\x80",
        zhong + "\xD6",
        "  ",
        ";",
        "\r\n\xD6",
    };
    const std::vector<int32_t> numbers = {int_min, -100, -1, 0, 1, 2, 3, 7, 100, int_max};
    for (const std::string& text_bytes : texts) {
        const Text text(text_bytes);
        const int32_t length = text_length(text);
        SCOPED_TRACE(testing::PrintToString(text_bytes));
        EXPECT_LE(text_length(trim_spaces(text)), length);
        EXPECT_LE(text_length(remove_spaces(text)), length);
        for (const std::string& other_bytes : texts) {
            const Text other(other_bytes);
            int32_t total = 0;
            for (const Text& member : split_text(text, other)) {
                total += text_length(member);
            }
            // Split members never add up to more than the text, because delimiters are only
            // removed.
            EXPECT_LE(total, length);
            EXPECT_LE(text_length(replace_text(text, other, "", false)), length);
            (void)text_between(text, other, text);
            (void)text_between(other, text, other, 2, true);
            (void)compare_text(text, other);
        }
        for (int32_t number : numbers) {
            EXPECT_LE(text_length(text_left(text, number)), length);
            EXPECT_LE(text_length(text_right(text, number)), length);
            for (int32_t count : numbers) {
                EXPECT_LE(text_length(text_mid(text, number, count)), length);
            }
            for (const std::string& sought : texts) {
                // number % 2 != 0 alternates ignore_case. For negative odd numbers the remainder
                // is -1, still non-zero, and int_min gives 0.
                const int32_t found = find_text(text, Text(sought), number, number % 2 != 0);
                // A result is -1 or a 1-based position within the text.
                EXPECT_TRUE(found == -1 || (found >= 1 && found <= length));
                (void)text_between(text, Text(sought), Text(sought), number);
            }
        }
    }
}

}  // namespace

}  // namespace vintrel
