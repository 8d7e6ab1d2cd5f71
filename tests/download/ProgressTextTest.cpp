// What a download shows: sizes, times, escaped names, the progress and summary lines.
#include <gtest/gtest.h>

#include <string>

#include "vintrel/download/ProgressText.h"

namespace vintrel {

namespace {

// Sizes below 1024 stay in bytes, and 1536 is 1.5 KiB. GiB takes two decimals where KiB and MiB
// take one. Durations read m:ss or h:mm:ss, with 754 s as 12:34, and a negative or huge one shows
// --:--.
TEST(ProgressTextTest, SizesAndDurations) {
    EXPECT_EQ(byte_count_text(0), "0 B");
    EXPECT_EQ(byte_count_text(1023), "1023 B");
    EXPECT_EQ(byte_count_text(1536), "1.5 KiB");
    EXPECT_EQ(byte_count_text(uint64_t{460} << 20), "460.0 MiB");
    EXPECT_EQ(byte_count_text(uint64_t{1} << 30), "1.00 GiB");
    EXPECT_EQ(duration_text(7.4), "0:07");
    EXPECT_EQ(duration_text(754), "12:34");
    EXPECT_EQ(duration_text(3723), "1:02:03");
    EXPECT_EQ(duration_text(-1), "--:--");
    EXPECT_EQ(duration_text(1e9), "--:--");
}

TEST(ProgressTextTest, ProgressLineHoldsEveryFigureAndFitsTheWidth) {
    const ProgressState state{.name = "样本.bin",
                              .bytes = uint64_t{256} << 20,
                              .total = uint64_t{1} << 30,
                              .bytes_per_second = 128.0 * 1024 * 1024};
    // 256 MiB of 1 GiB is 25%, which is five of the bar's twenty cells, and the 768 MiB left at
    // 128 MiB/s take 6 s.
    EXPECT_EQ(progress_line(state, 100),
              "样本.bin  [#####               ]   25%  256.0 MiB / 1.00 GiB  128.0 MiB/s  0:06 "
              "left");

    ProgressState long_name = state;
    long_name.name = std::string(200, 'n');
    // The 200-byte name is cut and marked with "..." so that the line is exactly the 100 width.
    const std::string line = progress_line(long_name, 100);
    EXPECT_EQ(line.size(), 100u);
    EXPECT_TRUE(line.starts_with("nnnn"));
    EXPECT_NE(line.find("...  ["), std::string::npos);

    const ProgressState unknown{.name = "f", .bytes = 2048, .total = {}, .bytes_per_second = 0};
    // With no total and no speed, only the name and the bytes so far remain.
    EXPECT_EQ(progress_line(unknown, 80), "f  2.0 KiB");
}

TEST(ProgressTextTest, SummaryLine) {
    EXPECT_EQ(summary_line("a.bin", uint64_t{1} << 30, 4.0, 0),
              "a.bin: 1.00 GiB in 0:04 (256.0 MiB/s)");
    // The rate counts only the bytes fetched after the resume point: 3072 - 1024 in one second is
    // 2.0 KiB/s.
    EXPECT_EQ(summary_line("a.bin", 3072, 1.0, 1024),
              "a.bin: 3.0 KiB in 0:01 (2.0 KiB/s), resumed at 1.0 KiB");
}

}  // namespace

}  // namespace vintrel
