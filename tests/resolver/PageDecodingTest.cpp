#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vintrel/resolver/PageDecoding.h"

namespace vintrel {

namespace {

struct DecodingRow {
    const char* reason;
    std::string page;  // UTF-8, zero bytes allowed
    Text text;
};

TEST(PageDecodingTest, DecodesUtf8PagesToCodePage936) {
    using namespace std::string_literals;
    const std::vector<DecodingRow> rows = {
        {"empty page", "", ""},
        {"ASCII stays as it is", "<p class=\"a\">x = 1;</p>\r\n", "<p class=\"a\">x = 1;</p>\r\n"},
        // 中文
        {"two Chinese characters", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        {"the text ends at a zero byte", "ab\0cd"s, "ab"},
        {"a zero byte first", "\0abc"s, ""},
        // A Thai letter and an emoji (outside the basic plane) have no code in code page 936.
        {"characters the code page lacks",
         "a\xE0\xB8\x81"
         "b\xF0\x9F\x98\x80"
         "c",
         "a?b?c"},
        // 中文 already in code page 936: no UTF-8, but the ASCII after it survives.
        {"a page in code page 936", "\xD6\xD0\xCE\xC4<p>", "\?\?\?\?<p>"},
        {"a truncated sequence keeps the next ASCII byte",
         "\xE4\xB8"
         "a",
         "?a"},
        {"a truncated sequence before a zero byte", "\xE4\0x"s, "?"},
        {"an encoded surrogate is invalid",
         "\xED\xA0\x80"
         "a",
         "???a"},
    };
    for (const DecodingRow& row : rows) {
        SCOPED_TRACE(row.reason);
        EXPECT_EQ(decode_utf8_text(Bytes(row.page)), row.text);
    }
    EXPECT_EQ(decode_utf8_text(Bytes()), Text());
}

}  // namespace

}  // namespace vintrel
