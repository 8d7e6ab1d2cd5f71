#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vintrel/automation/Automation.h"
#include "vintrel/regex/RegexObject.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

Text fixture_page(const std::string& name) {
    std::ifstream file(std::string(VINTREL_TEST_DATA_DIR) + "/regex/" + name, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return utf8_to_text(contents.str());
}

// The 0-based byte offset of `part` in `whole`, for checking reported positions.
int32_t byte_offset_of(const Text& whole, std::string_view part, size_t from = 0) {
    const size_t found = whole.bytes().find(part, from);
    return found == std::string_view::npos ? -1 : static_cast<int32_t>(found);
}

struct SearchRow {
    const char* reason;
    Text pattern;
    Text subject;
    SearchOptions options;
    bool searched;
    int32_t count;
    Text first_match;
};

TEST(RegexObjectTest, SearchFlagsAndResults) {
    const Text marked_pattern = concat_text("id=", quote_marker, "(\\d+)", quote_marker);
    const Text marked_subject = concat_text("id=", quote_marker, "42", quote_marker);
    const std::vector<SearchRow> rows = {
        {"case is ignored by default", "abc", "xABC", {}, true, 1, "ABC"},
        {"case_sensitive", "abc", "xABC", {.case_sensitive = true}, true, 0, ""},
        // Compiled patterns are shared: the same text with other flags is another pattern.
        {"case ignored again after case_sensitive", "abc", "xABC", {}, true, 1, "ABC"},
        {"^ after a line break by default", "^b", "a\nb", {}, true, 1, "b"},
        {"^ only at the start without multiline", "^b", "a\nb", {.multiline = false}, true, 0, ""},
        {"every match by default", "a", "banana", {}, true, 3, "a"},
        {"global false stops after the first", "a", "banana", {.global = false}, true, 1, "a"},
        {"quote marker stands for a double quote",
         marked_pattern,
         "<p id=\"42\">",
         {.quote_marked = true},
         true,
         1,
         "id=\"42\""},
        {"without quote_marked the marker is literal",
         marked_pattern,
         "<p id=\"42\">",
         {},
         true,
         0,
         ""},
        {"without quote_marked the marker text matches",
         marked_pattern,
         marked_subject,
         {},
         true,
         1,
         marked_subject},
        // Letters that code page 936 holds in both cases match their other case too.
        {"full-width Latin ignores case",
         utf8_to_text("ａｂｃ"),
         utf8_to_text("xＡＢＣ"),
         {},
         true,
         1,
         utf8_to_text("ＡＢＣ")},
        {"full-width Latin in a class ignores case",
         utf8_to_text("[ａ-ｚ]+"),
         utf8_to_text("-ＸｙＺ-"),
         {},
         true,
         1,
         utf8_to_text("ＸｙＺ")},
        {"Greek ignores case",
         utf8_to_text("ΑΒΓΣ"),
         utf8_to_text("αβγσ"),
         {},
         true,
         1,
         utf8_to_text("αβγσ")},
        {"Cyrillic ignores case",
         utf8_to_text("привет ё"),
         utf8_to_text("ПРИВЕТ Ё"),
         {},
         true,
         1,
         utf8_to_text("ПРИВЕТ Ё")},
        {"a letter written as an escape ignores case too",
         "\\u0410[\\u0410-\\u042F]+",
         utf8_to_text("-абв-"),
         {},
         true,
         1,
         utf8_to_text("абв")},
        {"full-width case_sensitive",
         utf8_to_text("ａ"),
         utf8_to_text("Ａ"),
         {.case_sensitive = true},
         true,
         0,
         ""},
        // 丄 (81 41) and 乤 (81 61) differ only where an ASCII letter's case would.
        {"two-byte characters that differ in a byte stay distinct",
         Text("\x81\x41"),
         Text("\x81\x61"),
         {},
         true,
         0,
         ""},
        {"nothing found is still a collection", "xyz", "abc", {}, true, 0, ""},
        {"empty subject", "a*", "", {}, true, 1, ""},
        {"unbalanced parenthesis", "(a", "aaa", {}, false, 0, ""},
        {"nothing to repeat", "*a", "aaa", {}, false, 0, ""},
    };
    for (const SearchRow& row : rows) {
        SCOPED_TRACE(row.reason);
        RegexObject regex;
        EXPECT_EQ(regex.search(row.pattern, row.subject, row.options), row.searched);
        EXPECT_EQ(regex.match_count(), row.count);
        EXPECT_EQ(regex.match_text(1), row.first_match);
    }
}

TEST(RegexObjectTest, QuoteMarkedPatternIsWhatTheEngineHolds) {
    RegexObject regex;
    EXPECT_EQ(regex.get_pattern(), Text());
    regex.search(concat_text("a", quote_marker, "b"), "", {.quote_marked = true});
    EXPECT_EQ(regex.get_pattern(), Text("a\"b"));
}

TEST(RegexObjectTest, SubMatchesOfAlternationAndGroupCounts) {
    RegexObject regex;
    ASSERT_TRUE(regex.search("(a)|(b)", "b"));
    int32_t first = 99, second = 99;
    EXPECT_EQ(regex.submatch_text(1, 2, &second), Text("b"));
    EXPECT_EQ(regex.submatch_text(1, 1, &first), Text());
    EXPECT_EQ(second, 0);
    EXPECT_EQ(first, -1);  // the group took no part
    EXPECT_EQ(regex.submatch_count(), 2);

    ASSERT_TRUE(regex.search("(a)(b)(c)", "xabcx"));
    EXPECT_EQ(regex.submatch_count(), 3);
    ASSERT_TRUE(regex.search("(a)(b)(c)", "xyz"));
    EXPECT_EQ(regex.submatch_count(), 0);
}

TEST(RegexObjectTest, ReplaceUsesTheLastSearch) {
    RegexObject regex;
    EXPECT_EQ(regex.replace("x"), Text());  // no engine yet
    regex.search("a", "banana");
    EXPECT_EQ(regex.replace("x"), Text("bxnxnx"));
    EXPECT_EQ(regex.replace(), Text("bnn"));
    regex.search("a", "banana", {.global = false});
    EXPECT_EQ(regex.replace("x"), Text("bxnana"));
    regex.search("A", "banana", {.case_sensitive = true});
    EXPECT_EQ(regex.replace("x"), Text("banana"));
}

constexpr int32_t whole_match = INT32_MIN;

struct PositionRow {
    const char* reason;
    Text pattern;
    Text subject;
    int32_t match_no;
    int32_t submatch_no;  // or whole_match
    Text text;
    int32_t position;
};

TEST(RegexObjectTest, PositionsAreByteOffsetsIntoTheSubject) {
    const std::vector<PositionRow> rows = {
        {"single-byte text", "b", "abc", 1, whole_match, "b", 1},
        {"single-byte text, two letters", "cd", "abcd", 1, whole_match, "cd", 2},
        // 中文 before the match: two characters, four bytes.
        {"two-byte characters before the match", "b",
         "\xD6\xD0\xCE\xC4"
         "b",
         1, whole_match, "b", 4},
        // 文 in 中文.
        {"a two-byte match", "\xCE\xC4", "\xD6\xD0\xCE\xC4", 1, whole_match, "\xCE\xC4", 2},
        {"second match after two-byte characters", "a",
         "\xD6\xD0"
         "a\xD6\xD0"
         "a",
         2, whole_match, "a", 5},
        // The group's own place, not the first occurrence of its text after the match start.
        {"group where it matched", "(a)b(a)", "aba", 1, 2, "a", 2},
        {"group after two-byte characters", "x(\\d+)", "\xD6\xD0x12", 1, 1, "12", 3},
        {"the euro byte is one byte", "b",
         "\x80"
         "b",
         1, whole_match, "b", 1},
        {"an invalid pair is one character of two bytes", "b",
         "\xFF\xFE"
         "b",
         1, whole_match, "b", 2},
        {"an empty match at the end", "$", "\xD6\xD0", 1, whole_match, "", 2},
        {"match number above the count", "b", "abc", 2, whole_match, "", -1},
        {"match number 0", "b", "abc", 0, whole_match, "", -1},
        {"sub-match number above the count", "(b)", "abc", 1, 2, "", -1},
        {"sub-match number 0", "(b)", "abc", 1, 0, "", -1},
        {"no match at all", "z", "abc", 1, 1, "", -1},
    };
    for (const PositionRow& row : rows) {
        SCOPED_TRACE(row.reason);
        RegexObject regex;
        regex.search(row.pattern, row.subject);
        int32_t position = 99;
        const Text text = row.submatch_no == whole_match
                              ? regex.match_text(row.match_no, &position)
                              : regex.submatch_text(row.match_no, row.submatch_no, &position);
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(position, row.position);
    }
}

TEST(RegexObjectTest, FailsQuietlyWhenTheEngineCannotBeCreated) {
    RegexObject regex;
    ASSERT_TRUE(regex.search("(b)", "abc"));
    ComponentOverride refuse("VBScript.RegExp", [] { return std::shared_ptr<Component>(); });

    EXPECT_FALSE(regex.search("(b)", "abc"));  // also drops what the earlier search found
    int32_t position = 99, sub_position = 99;
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_EQ(regex.submatch_count(), 0);
    EXPECT_EQ(regex.match_text(1, &position), Text());
    EXPECT_EQ(regex.submatch_text(1, 1, &sub_position), Text());
    EXPECT_EQ(position, -1);
    EXPECT_EQ(sub_position, -1);
    EXPECT_EQ(regex.get_pattern(), Text());
    EXPECT_EQ(regex.replace("x"), Text());
}

TEST(RegexObjectTest, RejectedPatternLeavesNothingToRead) {
    RegexObject regex;
    ASSERT_TRUE(regex.search("(b)", "abc"));
    EXPECT_FALSE(regex.search("(b", "abc"));
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_EQ(regex.submatch_count(), 0);
    EXPECT_EQ(regex.submatch_text(1, 1), Text());
    EXPECT_EQ(regex.get_pattern(), Text("(b"));  // the engine exists and holds it
    EXPECT_EQ(regex.replace("x"), Text());
}

TEST(RegexObjectTest, RunawayPatternFailsQuietly) {
    // Each start in the run of "a" backtracks exponentially before the final "b" is reached.
    const Text run_then_b = concat_text(Text(std::string(5000, 'a')), "!b");
    RegexObject regex;
    EXPECT_FALSE(regex.search("(a+)+b", run_then_b));
    EXPECT_EQ(regex.match_count(), 0);
    // Without any "b" the engine knows at once that nothing can match.
    EXPECT_TRUE(regex.search("(a+)+b", Text(std::string(5000, 'a'))));
    EXPECT_EQ(regex.match_count(), 0);
    // The same object still works afterwards.
    EXPECT_TRUE(regex.search("(a+)+b", "aab"));
    EXPECT_EQ(regex.match_text(1), Text("aab"));
}

// Patterns that fail slowly, but within the step limit, at every start position of a long
// subject: the limit holds for the whole search, so each search fails instead of running for
// n^2 steps; the same patterns over a short subject still give their answer.
TEST(RegexObjectTest, TheStepLimitHoldsForTheWholeSearch) {
    struct Row {
        const char* pattern;
        std::string unit;  // repeated to make the subject
    };
    const std::vector<Row> rows = {
        {"[ab]*?[cd]", "a"},
        {"(?:x|xy)*?(?:z|w)", "x"},
        {"\\w+?(?:!|\\?)", "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        std::string long_subject;
        for (int i = 0; i < 200'000; ++i)
            long_subject += row.unit;
        RegexObject regex;
        EXPECT_FALSE(regex.search(row.pattern, Text(long_subject)));
        EXPECT_EQ(regex.match_count(), 0);
        EXPECT_TRUE(regex.search(row.pattern, Text(long_subject.substr(0, 200))));
        EXPECT_EQ(regex.match_count(), 0);
    }
    // A global search with a match at every unit of a long subject stays within the budget.
    RegexObject regex;
    EXPECT_TRUE(regex.search("a", Text(std::string(1'000'000, 'a'))));
    EXPECT_EQ(regex.match_count(), 1'000'000);
}

TEST(RegexObjectTest, ComponentUsePairsUpAcrossCopies) {
    const int before = component_use_depth();
    {
        RegexObject original;
        EXPECT_EQ(component_use_depth(), before + 1);
        original.search("(a)n", "banana");
        {
            RegexObject copy = original.copy();
            EXPECT_EQ(component_use_depth(), before + 2);
            original.search("x", "banana");
            // The copy keeps the engine, matches and subject of the search it was copied after.
            EXPECT_EQ(copy.match_count(), 2);
            int32_t position = 0;
            EXPECT_EQ(copy.submatch_text(2, 1, &position), Text("a"));
            EXPECT_EQ(position, 3);
            EXPECT_EQ(copy.replace("<$1>"), Text("b<a><a>a"));
            EXPECT_EQ(original.match_count(), 0);
            copy = original;  // assignment shares, and changes no use of the component system
            EXPECT_EQ(component_use_depth(), before + 2);
            EXPECT_EQ(copy.match_count(), 0);
        }
        EXPECT_EQ(component_use_depth(), before + 1);
        original.destroy();
        EXPECT_EQ(component_use_depth(), before);
        original.no_operation();
        EXPECT_EQ(original.match_count(), 0);
    }
    EXPECT_EQ(component_use_depth(), before);  // destroying after destroy ends nothing more
}

// The resolver's two patterns, as they are written, over fragments of the pages they cut.
const Text frame_path_pattern = "ifr2\"\\sname=\"[\\s\\S]*?\"\\ssrc=\"\\/(.*?)\"";
const Text form_values_pattern =
    "=\\s'(.*?)';[\\S\\s]*?=\\s'(.*?)'[\\S\\s]*?=\\s'(.*?)'[\\S\\s]*?=\\s'(.*?)'";

TEST(RegexObjectTest, FramePathFromSharePage) {
    const Text page = fixture_page("share_page.html");
    RegexObject regex;
    ASSERT_TRUE(regex.search(frame_path_pattern, page));
    EXPECT_EQ(regex.match_count(), 1);
    int32_t position = 0;
    EXPECT_EQ(regex.submatch_text(1, 1, &position), Text("fn?AmB1dQ8xVDNUaAJuCjdTYgw5Xzc"));
    // Two-byte characters stand before the frame element.
    EXPECT_EQ(position, byte_offset_of(page, "fn?AmB1dQ8xVDNUaAJuCjdTYgw5Xzc"));
    EXPECT_EQ(regex.match_text(1, &position).bytes().substr(0, 5), "ifr2\"");
    EXPECT_EQ(position, byte_offset_of(page, "ifr2\""));
}

TEST(RegexObjectTest, FirstOfTwoFramesWins) {
    // The first frame is written in capitals and its name runs over a line break.
    const Text page = fixture_page("share_page_two_frames.html");
    RegexObject regex;
    ASSERT_TRUE(regex.search(frame_path_pattern, page));
    EXPECT_EQ(regex.match_count(), 2);
    EXPECT_EQ(regex.submatch_text(1, 1), Text("fn?FirstFrame01"));
    int32_t position = 0;
    EXPECT_EQ(regex.submatch_text(2, 1, &position), Text("fn?SecondFrame02"));
    EXPECT_EQ(position, byte_offset_of(page, "fn?SecondFrame02"));
}

TEST(RegexObjectTest, FormValuesFromFramePageScript) {
    const Text page = fixture_page("frame_page.html");
    RegexObject regex;
    ASSERT_TRUE(regex.search(form_values_pattern, page));
    EXPECT_EQ(regex.match_count(), 1);
    const std::vector<Text> expected = {"down_process", "88213456", "1702345999",
                                        "Mz0JbAM5BDVSYQs/A2UGMw=="};
    for (int32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        int32_t position = 0;
        EXPECT_EQ(regex.submatch_text(1, n, &position), expected[static_cast<size_t>(n - 1)]);
        EXPECT_EQ(position, byte_offset_of(page, expected[static_cast<size_t>(n - 1)].bytes()));
    }
}

TEST(RegexObjectTest, PatternsFindNothingInPagesWithoutThem) {
    RegexObject regex;
    EXPECT_TRUE(regex.search(frame_path_pattern, fixture_page("frame_page.html")));
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_TRUE(regex.search(form_values_pattern, fixture_page("share_page.html")));
    EXPECT_EQ(regex.submatch_text(1, 1), Text());
}

}  // namespace

}  // namespace vintrel
