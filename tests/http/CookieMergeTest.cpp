// Cookie merging: both in/out strings after a merge, duplicate removal, and the small lookups.
#include "vintrel/http/CookieMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vintrel {

namespace {

TextArray array_of(std::vector<Text> members) {
    return TextArray(std::move(members));
}

struct MergeRow {
    std::string cookies_before;
    std::string new_cookies_before;
    std::string cookies_after;
    std::string new_cookies_after;
};

TEST(MergeCookies, RewritesBothStrings) {
    const std::vector<MergeRow> rows = {
        {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
        {"a=1; b=2", "b=deleted", "a=1", "b=deleted"},
        {"a=1; b=2; c=deleted", "d=4", "d=4; a=1; b=2", "d=4"},
        {"", "lang=en", "lang=en", "lang=en"},
        {"", "", "", ""},
        {"a=1; a=2", "", "a=1", ""},
        {"", "x=1; x=2", "x=1; x=2", "x=1;x=2"},
        {"", "x=1; x=1", "x=1", "x=1;x=1"},
        {"SID=1", "sid=2", "sid=2; SID=1", "sid=2"},
        {"a=hello world", "", "a=helloworld", ""},
        {"a=b=c", "a=d", "a=d", "a=d"},
        {"flag; a=1", "flag=1", "flag=1; a=1", "flag=1"},
        {"a=1;;b=2", "", "a=1; ; b=2", ""},
        // Beyond the worked examples:
        {"a=undeleted", "", "a=undeleted", ""},  // "deleted" without "=" right before it
        {"=deleted; a=1", "", "a=1", ""},        // an empty name can be deleted too
        {"a=1", "a=deleted; a=2", "a=2", "a=deleted;a=2"},
        {"b=1;", "a=1;", "a=1; b=1", "a=1;"},  // a trailing ";" adds no entry
        {"a=1;;", "", "a=1", ""},              // the empty entry at the end goes with its "; "
        {";", "", "", ""},
        {"a=1\xA1\xA1;\xA1\xA1"
         "b=2",
         "", "a=1; b=2", ""},                      // full-width spaces go as well
        {"\xD6;=1; a=1", "", "\xD6;=1; a=1", ""},  // 0xD6 0x3B is one character, not a separator
    };
    for (const MergeRow& row : rows) {
        SCOPED_TRACE("cookies \"" + row.cookies_before + "\", new \"" + row.new_cookies_before +
                     "\"");
        Text cookies(row.cookies_before);
        Text new_cookies(row.new_cookies_before);
        const Text returned = merge_cookies(cookies, new_cookies);
        EXPECT_EQ(cookies.str(), row.cookies_after);
        EXPECT_EQ(new_cookies.str(), row.new_cookies_after);
        EXPECT_EQ(returned, cookies);
    }
}

TEST(MergeCookies, ManyCookiesStayLinear) {
    // A response may set thousands of cookies; the merge must not search lists it builds.
    std::string old_cookies;
    std::string new_cookies;
    for (int i = 0; i < 20000; ++i) {
        old_cookies += "o" + std::to_string(i) + "=1; ";
        new_cookies += "n" + std::to_string(i) + "=1;";
    }
    Text cookies(old_cookies);
    Text incoming(new_cookies);
    (void)merge_cookies(cookies, incoming);
    EXPECT_EQ(split_text(cookies, "; ").count(), 40000);
}

TEST(RemoveDuplicates, KeepsTheFirstOfIdenticalMembers) {
    struct Row {
        std::string text, separator, expected;
    };
    for (const Row& row : std::vector<Row>{
             {"", "; ", ""},
             {"a; b; a", "; ", "a; b"},
             {"a=1; a=2", "; ", "a=1; a=2"},
             {"x; x; x", "; ", "x"},
             {"a; ; ; b", "; ", "a; ; b"},  // at most one empty member
             {"b,a,b,", ",", "b,a"},
             {"abc", "", "abc"},
         }) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(remove_duplicates(Text(row.text), Text(row.separator)).str(), row.expected);
    }
}

TEST(CookieName, TextBeforeTheFirstEqualsTrimmed) {
    struct Row {
        std::string entry, name;
    };
    for (const Row& row : std::vector<Row>{
             {"a=1", "a"},
             {" a =1", "a"},
             {"a=b=c", "a"},
             {"flag", "flag"},
             {" flag ", "flag"},
             {"=deleted", ""},
             {"", ""},
             {"\xD6=x", "\xD6=x"},  // 0xD6 0x3D is one character, so there is no "="
         }) {
        SCOPED_TRACE(row.entry);
        EXPECT_EQ(cookie_name(Text(row.entry)).str(), row.name);
    }
}

TEST(CookieLookups, ByNameAndByWholeMember) {
    const TextArray entries = array_of({"a=1", "b", "c=x=y", ""});
    EXPECT_TRUE(contains_cookie_name(entries, "a"));
    EXPECT_TRUE(contains_cookie_name(entries, "b"));
    EXPECT_TRUE(contains_cookie_name(entries, "c"));
    EXPECT_TRUE(contains_cookie_name(entries, ""));
    EXPECT_FALSE(contains_cookie_name(entries, "A"));
    EXPECT_FALSE(contains_cookie_name(entries, "a=1"));
    EXPECT_FALSE(contains_cookie_name(TextArray(), ""));

    const TextArray members = array_of({"x", "y", "x", ""});
    EXPECT_EQ(find_in_text_array(members, "x"), 1);
    EXPECT_EQ(find_in_text_array(members, "y"), 2);
    EXPECT_EQ(find_in_text_array(members, ""), 4);
    EXPECT_EQ(find_in_text_array(members, "X"), -1);
    EXPECT_EQ(find_in_text_array(TextArray(), ""), -1);
    EXPECT_EQ(find_in_text_array(TextArray(), "x"), -1);
}

}  // namespace

}  // namespace vintrel
