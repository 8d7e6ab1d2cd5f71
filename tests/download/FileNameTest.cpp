// Names of downloaded files: from Content-Disposition, from the address, made safe, numbered.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vintrel/download/FileName.h"
#include "vintrel/text/Utf8.h"

namespace vintrel {

namespace {

// Parameter names and the disposition type match without regard to case, a quoted value may hold
// semicolons, equals signs and backslash-escaped quotes, and a header with no name or an empty one
// gives std::nullopt rather than an empty string.
TEST(FileNameTest, NameFromContentDisposition) {
    struct Row {
        const char* value;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {"attachment; filename=\"report.pdf\"", "report.pdf"},
        {"attachment; filename=plain.txt", "plain.txt"},
        {"ATTACHMENT; FILENAME=\"upper.txt\"", "upper.txt"},
        {"attachment;filename=\"a; b=c.txt\"", "a; b=c.txt"},
        {"attachment; filename=\"quote\\\"d.txt\"", "quote\"d.txt"},
        // filename* wins, wherever it stands.
        {"attachment; filename=\"fallback.bin\"; filename*=UTF-8''%E6%A0%B7%E6%9C%AC.bin",
         "样本.bin"},
        {"attachment; filename*=utf-8'zh-cn'%E6%96%87%E4%BB%B6.zip; filename=\"x.zip\"",
         "文件.zip"},
        {"attachment; filename*=ISO-8859-1''caf%E9.txt", "café.txt"},
        {"attachment; filename*=\"UTF-8''%E6%A0%B7.txt\"", "样.txt"},
        {"attachment; filename*=GBK''%D1%F9%B1%BE.bin", "样本.bin"},
        // A filename* that cannot be read leaves filename.
        {"attachment; filename*=UTF-8''%FF%FE.bin; filename=\"good.bin\"", "good.bin"},
        {"attachment; filename*=KOI8-R''x.bin; filename=\"good.bin\"", "good.bin"},
        {"attachment; filename*=no-quotes.bin; filename=\"good.bin\"", "good.bin"},
        // filename as raw UTF-8, or GBK where it is not valid UTF-8.
        {"attachment; filename=\"\xE6\xA0\xB7\xE6\x9C\xAC.bin\"", "样本.bin"},
        {"attachment; filename=\"\xD1\xF9\xB1\xBE.bin\"", "样本.bin"},
        {"attachment", std::nullopt},
        {"inline; filename=\"\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(name_from_content_disposition(row.value), row.name);
    }
}

// The last path segment is taken without the query or fragment and with percent escapes decoded,
// but it is not yet made safe: an encoded slash comes back as a real one, and a path ending in a
// slash, or no path at all, gives an empty name. In the last row %25 becomes one percent sign,
// while the malformed %zz is kept as written.
TEST(FileNameTest, NameFromAddress) {
    struct Row {
        const char* address;
        const char* name;
    };
    const Row rows[] = {
        {"https://h.example/download/%E6%A0%B7%E6%9C%AC.bin?sign=demo", "样本.bin"},
        {"https://h.example/a/b/file.tar.gz#part", "file.tar.gz"},
        {"https://h.example/a/%D1%F9%B1%BE.txt", "样本.txt"},
        {"https://h.example/a%2F..%2F..%2Fetc%2Fpasswd", "a/../../etc/passwd"},
        {"https://h.example/dir/", ""},
        {"https://h.example", ""},
        {"https://h.example/100%25%zz.txt", "100%%zz.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(name_from_address(row.address), row.name);
    }
}

// Path parts are stripped down to the last component and leading dots and surrounding spaces are
// dropped. Each control character, invalid byte, NUL or bidirectional mark becomes one underscore,
// and a name left empty becomes download.
TEST(FileNameTest, SafeNamesFromHostileOnes) {
    struct Row {
        std::string name;
        std::string safe;
    };
    // This stem is 300 bytes, so these rows test the cut: each expected result is 250 bytes
    // whatever the extension, either 246 + 4 or 243 + 7.
    const std::string long_stem(300, 'x');
    // This stem is also 300 bytes, as 100 three-byte characters, so a cut that split a character
    // would show; 246 - 246 % 3 is 246, which keeps 82 whole characters before .bin.
    const std::string chinese_stem = [] {
        std::string stem;
        for (int i = 0; i < 100; ++i) {
            stem += "样";  // three bytes each
        }
        return stem;
    }();
    const Row rows[] = {
        {"report.pdf", "report.pdf"},
        {"样本 文件.bin", "样本 文件.bin"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\windows\\win.ini", "win.ini"},
        {"/etc/shadow", "shadow"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"dir/", "download"},
        {".bashrc", "bashrc"},
        {"...hidden.txt", "hidden.txt"},
        {" . spaced.txt  ", "spaced.txt"},
        {"a\nb\rc\td\x01"
         "e\x7F.txt",
         "a_b_c_d_e_.txt"},
        {"esc\x1B[31mred.txt", "esc_[31mred.txt"},
        {"c1\xC2\x9B"
         "x.txt",
         "c1_x.txt"},
        {"bad\xFF\xFEutf8.txt", "bad__utf8.txt"},
        {std::string("nul\0byte.txt", 12), "nul_byte.txt"},
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
        {"\u2067a\u2069\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2068b.txt", "_a_________b.txt"},
        {long_stem + ".txt", std::string(246, 'x') + ".txt"},
        // A name cut to fit keeps its whole extension, a compound one too.
        {long_stem + ".tar.gz", std::string(243, 'x') + ".tar.gz"},
        {long_stem + ".7z.001", std::string(243, 'x') + ".7z.001"},
        {chinese_stem + ".bin", [&] { return chinese_stem.substr(0, 246 - 246 % 3) + ".bin"; }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string safe = safe_file_name(row.name);
        EXPECT_EQ(safe, row.safe);
        // This is checked on every row, not only the long ones, so any result can still take the
        // in-progress suffix within the limit.
        EXPECT_LE(safe.size() + part_suffix.size(), max_file_name_bytes);
        EXPECT_TRUE(is_valid_utf8(safe));
    }
}

// What Windows cannot create, or would take for a device, is changed; the rest is kept.
TEST(FileNameTest, WindowsNames) {
    struct Row {
        std::string name;
        std::string windows;
    };
    // Each forbidden character becomes an underscore and trailing dots and spaces go. A stem that
    // is a device name, in any case and even with spaces before its extension, gets a leading
    // underscore. COM and LPT need a digit from 1 to 9 or the two-byte character shown, so COM0
    // and COM10 stay as they are.
    const Row rows[] = {
        {"report.pdf", "report.pdf"},
        {"样本.bin", "样本.bin"},
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        {"name. . .", "name"},
        {"name ", "name"},
        {"...", "download"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Nul.tar.gz", "_Nul.tar.gz"},
        {"AUX .log", "_AUX .log"},
        {"prn", "_prn"},
        {"COM1.bin", "_COM1.bin"},
        {"lpt9", "_lpt9"},
        {"COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},
        // Not device names.
        {"COM0", "COM0"},
        {"COM10.txt", "COM10.txt"},
        {"console.txt", "console.txt"},
        {"xcon", "xcon"},
        {"CONFIG.SYS", "CONFIG.SYS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(windows_file_name(row.name), row.windows);
    }
    // A name at the longest still fits with its mark and ".part".
    const std::string longest = "con." + std::string(max_download_name_bytes - 4, 'x');
    EXPECT_LE(windows_file_name(longest).size(), max_download_name_bytes);
    EXPECT_EQ(windows_file_name(longest).substr(0, 4), "_con");
}

// Number 0 leaves the name as it is; otherwise " (n)" goes before the extension. Only compound
// extensions like .tar.gz or .7z.001 stay whole, so v1.2.zip is numbered before .zip, and .tar.gz,
// which has no stem, is numbered before .gz.
TEST(FileNameTest, NumberedNames) {
    struct Row {
        std::string name;
        int number;
        size_t max_bytes;
        std::string numbered;
    };
    // In the cut rows, abcdefgh.txt at 12 bytes keeps 4 for the stem once " (1)" and .txt take 8.
    // At 14 bytes two three-byte characters fit, at 13 only one, since the cut never splits a
    // character. The long digit run is no extension, so the whole name is stem, cut to 16 bytes.
    const Row rows[] = {
        {"a.txt", 0, 250, "a.txt"},
        {"a.txt", 1, 250, "a (1).txt"},
        {"a.tar.gz", 2, 250, "a (2).tar.gz"},
        {"a.TAR.XZ", 1, 250, "a (1).TAR.XZ"},
        {"backup.7z.001", 1, 250, "backup (1).7z.001"},
        {"v1.2.zip", 1, 250, "v1.2 (1).zip"},
        {"notes.2024.txt", 1, 250, "notes.2024 (1).txt"},
        {".tar.gz", 1, 250, ".tar (1).gz"},
        {"README", 12, 250, "README (12)"},
        {"样本.bin", 3, 250, "样本 (3).bin"},
        // Cut to fit, between characters, keeping the number and the extension.
        {"abcdefgh.txt", 1, 12, "abcd (1).txt"},
        {"样本文件.bin", 1, 14, "样本 (1).bin"},
        {"样本文件.bin", 1, 13, "样 (1).bin"},
        {"version.1234567890123456789012345678901234567890", 1, 20, "version.12345678 (1)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " " + std::to_string(row.number));
        EXPECT_EQ(numbered_file_name(row.name, row.number, row.max_bytes), row.numbered);
    }
}

}  // namespace

}  // namespace vintrel
