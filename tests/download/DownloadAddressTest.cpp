// The small readers under a download: addresses, redirects, Content-Range, validators.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "DownloadAddress.h"
#include "ResponseHead.h"

namespace vintrel {

namespace {

// Only http and https are accepted, and the scheme's case is kept. Spaces and non-ASCII text are
// percent-encoded as UTF-8 bytes. CR and LF are refused rather than escaped, and an address
// without a scheme is refused.
TEST(DownloadAddressTest, RequestableAddresses) {
    struct Row {
        const char* address;
        std::optional<std::string> requested;
    };
    const Row rows[] = {
        {"https://h.example/a.bin?x=1", "https://h.example/a.bin?x=1"},
        {"HTTP://h.example/a b.bin", "HTTP://h.example/a%20b.bin"},
        {"https://h.example/样本.bin", "https://h.example/%E6%A0%B7%E6%9C%AC.bin"},
        {"https://h.example/a\r\nX: y", std::nullopt},
        {"ftp://h.example/a.bin", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"h.example/a.bin", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(requestable_address(row.address), row.requested);
    }
}

// Relative locations resolve against `from` and drop its query. A leading slash replaces the whole
// path; otherwise only the last segment is replaced, so "c.bin?y=2" lands under /d/.
TEST(DownloadAddressTest, RedirectTargets) {
    const std::string from = "https://h.example/d/a.bin?x=1";
    struct Row {
        const char* location;
        std::optional<std::string> target;
    };
    const Row rows[] = {
        {"https://other.example/b.bin", "https://other.example/b.bin"},
        {"/e/c.bin", "https://h.example/e/c.bin"},
        {"c.bin?y=2", "https://h.example/d/c.bin?y=2"},
        {"/目标.bin", "https://h.example/%E7%9B%AE%E6%A0%87.bin"},
        {"http://h.example/plain", "http://h.example/plain"},  // refused by the caller
        {"ftp://h.example/c.bin", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.location);
        EXPECT_EQ(redirect_target(from, row.location), row.target);
    }
}

TEST(DownloadAddressTest, ContentRanges) {
    struct Row {
        const char* value;
        bool parses;
        std::optional<uint64_t> first;
        std::optional<uint64_t> total;
    };
    const Row rows[] = {
        {"bytes 100-999/1000", true, 100, 1000}, {"BYTES 0-0/1", true, 0, 1},
        {"bytes 5-9/*", true, 5, std::nullopt},  {"bytes */1000", true, std::nullopt, 1000},
        {"bytes 5-/10", false, {}, {}},          {"bytes 5-9", false, {}, {}},
        {"items 1-2/3", false, {}, {}},          {"bytes -1-2/3", false, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const std::optional<ContentRange> range = parse_content_range(row.value);
        ASSERT_EQ(range.has_value(), row.parses);
        if (range) {
            EXPECT_EQ(range->first, row.first);
            EXPECT_EQ(range->total, row.total);
        }
    }
}

// The lines span two responses, so the second status line must reset the head.
TEST(DownloadAddressTest, HeaderBlocksAndValidators) {
    ResponseHead head;
    for (const char* line :
         {"HTTP/1.1 302 Found", "Location: /elsewhere", "HTTP/1.1 206 Partial Content",
          "content-length: 42", "ETag: W/\"weak\"", "Last-Modified: Sat, 01 Aug 2026 00:00:00 GMT",
          "Accept-Ranges: bytes", "Content-Range: bytes 8-49/50"}) {
        read_header_line(head, line);
    }
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.location, std::nullopt);  // of the earlier response
    // The header name is matched without regard to case.
    EXPECT_EQ(head.content_length, 42u);
    EXPECT_TRUE(head.accepts_ranges);
    EXPECT_EQ(head.validator(), "Sat, 01 Aug 2026 00:00:00 GMT");  // a weak ETag cannot serve
    // A later strong ETag takes over from the Last-Modified date as the validator.
    read_header_line(head, "ETag: \"strong\"");
    EXPECT_EQ(head.validator(), "\"strong\"");
}

}  // namespace

}  // namespace vintrel
