// The plan of a segmented download: the first cut, rebalancing by splitting the largest
// remaining range, and the text kept with the .part for a resume.
#include <gtest/gtest.h>

#include <string>

#include "SegmentPlan.h"

namespace vintrel {

namespace {

constexpr uint64_t mib = 1 << 20;

TEST(SegmentPlanTest, CutsTheFileIntoNearlyEqualSegmentsNoneTooSmall) {
    const SegmentPlan four = SegmentPlan::split(10 * mib + 3, 4, mib);
    uint64_t next = 0;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(four.segment(i).next, next);
        EXPECT_GE(four.segment(i).remaining(), (10 * mib) / 4);
        next = four.segment(i).end;
    }
    EXPECT_EQ(next, 10 * mib + 3);
    EXPECT_EQ(four.done_bytes(), 0u);

    // Three segments of at least 1 MiB is all that 3.5 MiB holds; a tiny file is one segment.
    SegmentPlan few = SegmentPlan::split(3 * mib + mib / 2, 8, mib);
    EXPECT_TRUE(few.take(mib) && few.take(mib) && few.take(mib));
    EXPECT_EQ(few.segment(2).end, 3 * mib + mib / 2);
    SegmentPlan one = SegmentPlan::split(10, 16, mib);
    EXPECT_EQ(one.take(mib), 0u);
    EXPECT_EQ(one.segment(0).end, 10u);
    EXPECT_EQ(one.take(mib), std::nullopt);
}

TEST(SegmentPlanTest, AFreeConnectionSplitsTheLargestRemainingRange) {
    SegmentPlan plan = SegmentPlan::split(8 * mib, 2, mib);
    ASSERT_EQ(plan.take(mib), 0u);
    ASSERT_EQ(plan.take(mib), 1u);
    // The first finishes early; the second has written 1 MiB of its 4.
    plan.advance(0, 4 * mib);
    plan.release(0);
    plan.advance(1, mib);
    const std::optional<size_t> upper = plan.take(mib);
    ASSERT_TRUE(upper);
    EXPECT_EQ(plan.segment(1).next, 5 * mib);
    EXPECT_EQ(plan.segment(1).end, 6 * mib + mib / 2);
    EXPECT_EQ(plan.segment(*upper).next, 6 * mib + mib / 2);
    EXPECT_EQ(plan.segment(*upper).end, 8 * mib);
    EXPECT_EQ(plan.done_bytes(), 5 * mib);
    // Less than twice the least segment left anywhere: nothing more to take.
    plan.advance(1, mib + mib / 2);
    plan.advance(*upper, mib);
    EXPECT_EQ(plan.take(mib), std::nullopt);
    plan.advance(*upper, mib / 2);
    EXPECT_TRUE(plan.complete());
}

TEST(SegmentPlanTest, ItsTextBringsBackOnlyWhatIsMissing) {
    SegmentPlan plan = SegmentPlan::split(4 * mib, 4, mib);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(plan.take(mib), i);
    }
    plan.advance(0, mib);
    plan.advance(2, 100);
    const std::string text = plan.text();
    EXPECT_EQ(text,
              "vintrel-segments 1 4194304\n1048576 2097152\n2097252 3145728\n3145728 4194304\n");
    std::optional<SegmentPlan> back = SegmentPlan::from_text(text, 4 * mib);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->done_bytes(), mib + 100);
    EXPECT_EQ(back->text(), text);
    // Nothing in it is taken: every missing range is free for a connection.
    EXPECT_EQ(back->take(mib), 0u);
    EXPECT_EQ(back->segment(0).next, mib);
}

TEST(SegmentPlanTest, TextThatDoesNotFitTheFileIsRefused) {
    for (const char* text : {
             "",
             "vintrel-segments 2 100\n0 100\n",         // another version
             "vintrel-segments 1 99\n0 99\n",           // another size
             "vintrel-segments 1 100\n0 101\n",         // past the end
             "vintrel-segments 1 100\n50 50\n",         // empty
             "vintrel-segments 1 100\n0 60\n50 100\n",  // overlapping
             "vintrel-segments 1 100\n0 x\n",
             "vintrel-segments 1 100\n0\n",
         }) {
        EXPECT_FALSE(SegmentPlan::from_text(text, 100)) << text;
    }
    EXPECT_TRUE(SegmentPlan::from_text("vintrel-segments 1 100\n", 100)->complete());
}

}  // namespace

}  // namespace vintrel
