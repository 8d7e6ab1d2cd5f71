// The share address picked out of what people paste: whole share messages, addresses followed
// by full-width punctuation, blanks and line ends around them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vintrel/resolver/PastedAddress.h"

namespace vintrel {

namespace {

TEST(PastedAddressTest, TakesTheFirstAddressUpToWhereItEnds) {
    struct Row {
        const char* reason;
        std::string pasted;
        std::optional<std::string> taken;
    };
    const std::string link = "https://share.example/s/AbCd";
    const std::vector<Row> rows = {
        {"a bare address", link, link},
        {"a whole share message", "链接：" + link + " 提取码：ab12 复制这段内容后打开", link},
        {"full-width comma", link + "，提取码：ab12", link},
        {"full-width full stop", link + "。", link},
        {"full-width colon", link + "：ab12", link},
        {"full-width semicolon", link + "；", link},
        {"full-width exclamation mark", link + "！", link},
        {"full-width question mark", link + "？", link},
        {"ideographic comma", link + "、", link},
        {"full-width parentheses", "（" + link + "）", link},
        {"lenticular brackets", "【" + link + "】", link},
        {"corner brackets", "「" + link + "」", link},
        {"double angle brackets", "《" + link + "》", link},
        {"curly quotes", "“" + link + "”", link},
        {"ideographic space", link + "\u3000提取码", link},
        {"a space", link + " ab12", link},
        {"a tab", "\t" + link + "\tab12", link},
        {"a line end", link + "\r\nsecond line", link},
        {"a Unicode line separator", link + "\u2028next", link},
        {"a NUL", link + std::string("\0tail", 5), link},
        {"another control byte", link + "\x1B[31m", link},
        {"DEL", link + "\x7Fx", link},
        {"a byte-order mark before it", "\xEF\xBB\xBF" + link, link},
        {"CJK characters belong to the path", "https://share.example/s/样本文件 x",
         "https://share.example/s/样本文件"},
        {"ASCII punctuation belongs to it", "https://h.example/s/a?x=(1),[2];'3'!",
         "https://h.example/s/a?x=(1),[2];'3'!"},
        {"bytes that are not UTF-8 belong to it", "https://h.example/s/\xFF\xFE x",
         "https://h.example/s/\xFF\xFE"},
        {"the scheme in any letter case", "见 HTTPS://H.example/s/a。", "HTTPS://H.example/s/a"},
        {"plain http", "http://h.example/s/a，", "http://h.example/s/a"},
        {"the first of two addresses", "http://one.example/a https://two.example/b",
         "http://one.example/a"},
        {"glued to the text before it", "链接https://h.example/s/a", "https://h.example/s/a"},
        {"a scheme alone", "https:// 提取码", "https://"},
        {"no address", "提取码：ab12", std::nullopt},
        {"another scheme", "ftp://h.example/s/a", std::nullopt},
        {"no scheme", "h.example/s/a", std::nullopt},
        {"a scheme cut short", "https:/h.example", std::nullopt},
        {"empty", "", std::nullopt},
        {"blanks only", " \t\r\n", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        const std::optional<std::string_view> taken = pick_share_address(row.pasted);
        EXPECT_EQ(taken ? std::optional<std::string>(*taken) : std::nullopt, row.taken);
    }
}

TEST(PastedAddressTest, TheOriginIsSchemeHostAndPortAsWritten) {
    struct Row {
        std::string address;
        std::string origin;
        bool complete_host;
    };
    const std::vector<Row> rows = {
        {"https://h.example/s/a", "https://h.example", true},
        {"HTTPS://H.Example:8443/s/a?x#y", "HTTPS://H.Example:8443", true},
        {"https://user:secret@h.example/s/a", "https://h.example", true},
        {"https://[::1]:8443?x", "https://[::1]:8443", true},
        {"https://h.example#top", "https://h.example", true},
        {"https://h.exa", "https://h.exa", false},
        {"https://", "", false},
        {"https:///s/a", "", true},
        {"not an address", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(address_origin(row.address), row.origin);
        EXPECT_EQ(names_complete_host(row.address), row.complete_host && !row.origin.empty());
    }
}

}  // namespace

}  // namespace vintrel
