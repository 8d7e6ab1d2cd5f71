// Many resolutions in one process leave no growth behind: every run releases what it made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "RecordingFrontEnd.h"
#include "ResidentMemory.h"
#include "ServiceStandIn.h"

namespace vintrel {

// Under AddressSanitizer freed memory is held back in a quarantine of up to 256 MiB, which
// would read as growth here; without it the sanitizer's allocator reuses memory as malloc does.
// (A name the sanitizer looks up at start; unused in other builds.)
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=0";
}

namespace {

TEST(ResolutionMemory, FiveHundredResolutionsGrowResidentMemoryByLessThanTwoMebibytes) {
    ServiceStandIn stand_in;
    ASSERT_TRUE(stand_in.running());
    long after_warm_up = 0;
    for (int run = 1; run <= 500; ++run) {
        const RecordingFrontEnd front_end =
            resolve_with(stand_in.share_address(), stand_in.origin());
        ASSERT_EQ(front_end.output, stand_in.direct_address()) << "run " << run;
        if (run % 50 == 0)
            stand_in.server().clear_requests();
        if (run == 50)
            after_warm_up = resident_kib();
    }
    const long growth = resident_kib() - after_warm_up;
    RecordProperty("resident_growth_kib", static_cast<int>(growth));
    std::printf("resident memory: %ld KiB after 50 runs, %+ld KiB after 500\n", after_warm_up,
                growth);
    EXPECT_GT(after_warm_up, 0);
    EXPECT_LT(growth, 2 * 1024);
}

}  // namespace

}  // namespace vintrel
