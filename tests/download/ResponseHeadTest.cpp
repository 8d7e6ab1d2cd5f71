// What a download reads from a response's head: lengths, ranges, validators.
#include <gtest/gtest.h>

#include "ResponseHead.h"

namespace vintrel {

namespace {

TEST(ResponseHeadTest, FieldsAndValidators) {
    // Header names match without regard to case, and a line with no colon is skipped without
    // spoiling the others.
    const ResponseHead head = read_response_head(
        206,
        "content-length: 42\r\nETag: W/\"weak\"\r\nLast-Modified: Sat, 01 Aug 2026 00:00:00 "
        "GMT\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 8-49/50\r\nNo colon here\r\n");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.content_length, 42u);
    EXPECT_TRUE(head.accepts_ranges);
    EXPECT_EQ(head.content_range, "bytes 8-49/50");
    EXPECT_EQ(head.validator(), "Sat, 01 Aug 2026 00:00:00 GMT");  // a weak ETag cannot serve

    // A strong ETag is the validator itself, quotes included, and Accept-Ranges: none leaves
    // accepts_ranges false.
    const ResponseHead strong =
        read_response_head(200, "ETag: \"strong\"\r\nAccept-Ranges: none\r\n");
    EXPECT_EQ(strong.validator(), "\"strong\"");
    EXPECT_FALSE(strong.accepts_ranges);
    // A length with trailing junk is left empty rather than read as 12.
    EXPECT_EQ(read_response_head(200, "Content-Length: 12x\r\n").content_length, std::nullopt);
    // With neither an ETag nor a Last-Modified, the validator is empty.
    EXPECT_EQ(read_response_head(200, "").validator(), "");
}

}  // namespace

}  // namespace vintrel
