/*
 * Checks that RegexObject reads patterns in the ECMAScript dialect by driving table rows through
 * search, match_count and match_text and comparing the first match and its byte position. Other
 * tests check how empty matches advance, how replace expands dollar forms, and how the automation
 * component treats Unicode line terminators that arrive as UTF-16. Each table row builds a fresh
 * RegexObject, so no row depends on an earlier search.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegExpComponent.h"
#include "vintrel/automation/Automation.h"
#include "vintrel/regex/RegexObject.h"

namespace vintrel {

namespace {

// One search case; position defaults to 0, so rows whose match starts the subject can leave it
// out.
struct DialectRow {
    const char* reason;
    Text pattern;
    Text subject;
    // An empty {} keeps the defaults, which rows rely on: multiline lets "c$" match before "\nd",
    // and ignored case lets "[a-c]+" take "ABC".
    SearchOptions options;
    bool found;
    Text match;  // the first match when found
    // Byte offset of the first match in the subject, compared only when found is true.
    int32_t position = 0;
};

TEST(EcmaScriptDialectTest, PatternsReadAsEcmaScript) {
    const std::vector<DialectRow> rows = {
        {"dot excludes LF", "a.c", "a\nc", {}, false, ""},
        {"dot excludes CR", "a.c", "a\rc", {}, false, ""},
        {"dot takes tab and other controls",
         "a.c.e",
         "a\tc\x0B"
         "e",
         {},
         true,
         "a\tc\x0B"
         "e"},
        // 中 between the letters.
        {"dot takes a two-byte character",
         "a.c",
         "a\xD6\xD0"
         "c",
         {},
         true,
         "a\xD6\xD0"
         "c"},
        {"[\\s\\S] crosses lines", "a[\\s\\S]c", "a\nc", {}, true, "a\nc"},
        {"[\\S\\s] crosses lines", "a[\\S\\s]c", "a\rc", {}, true, "a\rc"},
        {"lazy star takes the least", "<.*?>", "<a><b>", {}, true, "<a>"},
        {"escaped slash", "src=\"\\/(.*?)\"", "src=\"/fn?x\" y=\"z\"", {}, true, "src=\"/fn?x\""},
        {"\\s takes ASCII white space",
         "a\\sb\\sc",
         "a\x0B"
         "b\fc",
         {},
         true,
         "a\x0B"
         "b\fc"},
        // The ideographic space U+3000 (A1 A1) is no \s without Unicode properties.
        {"\\s is ASCII only",
         "a\\sb",
         "a\xA1\xA1"
         "b",
         {},
         false,
         ""},
        {"\\S takes a two-byte character",
         "a\\Sb",
         "a\xA1\xA1"
         "b",
         {},
         true,
         "a\xA1\xA1"
         "b"},
        {"$ is the end only without multiline", "c$", "abc\n", {.multiline = false}, false, ""},
        {"$ before a line break with multiline", "c$", "abc\nd", {}, true, "c", 2},
        {"^ after a CR with multiline", "^d", "abc\rd", {}, true, "d", 4},
        {"^ between CR and LF with multiline", "^\\n", "a\r\n", {}, true, "\n", 2},
        {"back-reference", "(['\"])(.*?)\\1", "x='a\"b'", {}, true, "'a\"b'", 2},
        {"unset back-reference matches empty", "(a)?b\\1", "b", {}, true, "b"},
        {"look-ahead", "foo(?=bar)", "foobaz foobar", {}, true, "foo", 7},
        {"negative look-ahead", "foo(?!bar)", "foobar foobaz", {}, true, "foo", 7},
        {"\\v is the vertical tab",
         "a\\vb",
         "a\nb a\x0B"
         "b",
         {},
         true,
         "a\x0B"
         "b",
         4},
        {"unknown letter escapes stand for the letter", "\\Q\\h\\e", "QHE", {}, true, "QHE"},
        {"\\c without a letter is a backslash and c", "\\c1", "\\c1", {}, true, "\\c1"},
        {"\\cJ is a control letter", "a\\cJb", "a\nb", {}, true, "a\nb"},
        {"\\u escape", "\\u4E2D", "x\xD6\xD0", {}, true, "\xD6\xD0", 1},  // 中
        {"\\x escape", "\\x41", "a", {}, true, "a"},
        {"\\x without two digits is an x", "\\xg", "xg", {}, true, "xg"},
        {"[] matches nothing", "a[]", "a", {}, false, ""},
        {"[^] matches anything", "a[^]b", "a\nb", {}, true, "a\nb"},
        {"[ inside a class is literal", "[[:a]+", "x[:a", {}, true, "[:a", 1},
        {"dot inside a class is literal", "[.]", "a.b", {}, true, ".", 1},
        {"\\b is an ASCII word boundary", "\\bcat\\b", "concat cat", {}, true, "cat", 7},
        {"case folding of ASCII", "[a-c]+", "ABCD", {}, true, "ABC"},
        {"named group", "(?<year>\\d{4})-\\k<year>", "2023-2023", {}, true, "2023-2023"},
        {"quantifier braces", "a{2,3}", "aaaa", {}, true, "aaa"},
        {"a lone brace is literal", "a{", "a{", {}, true, "a{"},
    };
    for (const DialectRow& row : rows) {
        SCOPED_TRACE(row.reason);
        RegexObject regex;
        // Every pattern here must compile and run, since a search that finds nothing still returns
        // true; a miss shows only through match_count.
        ASSERT_TRUE(regex.search(row.pattern, row.subject, row.options));
        EXPECT_EQ(regex.match_count() > 0, row.found);
        // Seeded with a value no call returns, so the check proves match_text writes -1 when there
        // is no match.
        int32_t position = -5;
        // Match numbers are 1-based; match_text(1) is the first match and is empty when none
        // exists.
        EXPECT_EQ(regex.match_text(1, &position), row.match);
        EXPECT_EQ(position, row.found ? row.position : -1);
    }
}

// Each empty match is recorded, and the search then steps one character on. For "x*" over "abc"
// that gives empty matches at 0, 1, 2 and 3, four in all, with "-" put at each.
TEST(EcmaScriptDialectTest, EmptyMatchesStepOneCharacterOn) {
    RegexObject regex;
    regex.search("x*", "abc");
    EXPECT_EQ(regex.match_count(), 4);
    EXPECT_EQ(regex.replace("-"), Text("-a-b-c-"));
    // Over "baaac" the matches are empty at 0, "aaa" at 1, and empty at 4 and 5; the empty match
    // right after "aaa" still counts, giving "-b--c-".
    regex.search("a*", "baaac");
    EXPECT_EQ(regex.replace("-"), Text("-b--c-"));
}

// One replace case: result is the whole subject after replace, not just the replaced parts.
struct ReplaceRow {
    const char* reason;
    Text pattern;
    Text subject;
    Text replacement;
    Text result;
};

TEST(EcmaScriptDialectTest, ReplacementExpandsDollarForms) {
    const std::vector<ReplaceRow> rows = {
        {"groups by number", "(\\w+)@(\\w+)", "me@host", "$2 at $1", "host at me"},
        {"the match", "b", "abc", "[$&$&]", "a[bb]c"},
        {"before the match", "b", "abc", "[$`]", "a[a]c"},
        {"after the match", "b", "abc", "[$']", "a[c]c"},
        {"a dollar", "b", "abc", "$$", "a$c"},
        {"a group that does not exist stays literal", "(b)", "abc", "$2", "a$2c"},
        {"two digits fall back to one", "(b)", "abc", "$10", "ab0c"},
        {"a leading zero", "(b)", "abc", "$01", "abc"},
        {"$0 stays literal", "b", "abc", "$0", "a$0c"},
        {"a final dollar", "b", "abc", "x$", "ax$c"},
        {"an unknown dollar form", "b", "abc", "$x", "a$xc"},
        {"a group that took no part", "(a)|(b)", "b", "[$1|$2]", "[|b]"},
        {"every match with its own groups", "(\\d)", "a1b2", "<$1>", "a<1>b<2>"},
        {"two digits naming a group", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "abcdefghijk", "$11$1",
         "ka"},
        // 文 in 中文字: before it 中, after it 字.
        {"two-byte text around the match", "\xCE\xC4", "\xD6\xD0\xCE\xC4\xD7\xD6", "$`|$'",
         "\xD6\xD0\xD6\xD0|\xD7\xD6\xD7\xD6"},
    };
    for (const ReplaceRow& row : rows) {
        SCOPED_TRACE(row.reason);
        RegexObject regex;
        // Default options make the search global, so replace rewrites every match, as the "<$1>"
        // row shows with two groups filled in turn.
        ASSERT_TRUE(regex.search(row.pattern, row.subject));
        EXPECT_EQ(regex.replace(row.replacement), row.result);
    }
}

// Line terminators that code page 936 cannot carry reach the engine only as UTF-16.
TEST(EcmaScriptDialectTest, DotExcludesUnicodeLineTerminatorsAfterSingleline) {
    provide_regexp_component();
    AutomationObject engine;
    ASSERT_TRUE(create_component(engine, regexp_class_name));
    EXPECT_TRUE(write_property(engine, "Singleline", Variant::from_bool(true)));
    EXPECT_TRUE(write_property(engine, "Global", Variant::from_bool(true)));
    EXPECT_TRUE(write_property(engine, "Pattern", Variant::from_text("a.b")));
    // With Singleline set, dot still refuses U+2028 and U+2029 but takes U+0085, so only the third
    // word matches.
    const AutomationObject matches = variant_to_object(
        call_member(engine, "Execute", {Variant::from_utf16(u"a\u2028b a\u2029b a\u0085b")}));
    ASSERT_EQ(variant_to_integer(read_property(matches, "Count")), 1);
    const AutomationObject match =
        variant_to_object(read_property(matches, "Item", Variant::from_integer(0)));
    EXPECT_EQ(variant_to_utf16(read_property(match, "Value")), u"a\u0085b");
    EXPECT_EQ(variant_to_integer(read_property(match, "FirstIndex")), 8);
    // Reading the property back shows the engine kept what was written.
    EXPECT_TRUE(variant_to_bool(read_property(engine, "Singleline")));

    // Multiline treats U+2028 and U+2029 as line breaks for ^ and $, so "^b$" finds the b standing
    // between them.
    EXPECT_TRUE(write_property(engine, "Multiline", Variant::from_bool(true)));
    EXPECT_TRUE(write_property(engine, "Pattern", Variant::from_text("^b$")));
    const AutomationObject lines = variant_to_object(
        call_member(engine, "Execute", {Variant::from_utf16(u"a\u2028b\u2029c")}));
    EXPECT_EQ(variant_to_integer(read_property(lines, "Count")), 1);
}

}  // namespace

}  // namespace vintrel
