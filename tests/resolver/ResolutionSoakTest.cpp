// Two thousand resolutions against a stand-in that injects a fault at random into about half
// of them: cut bodies, dropped connections, pauses, compressed bodies, broken answers, hostile
// Locations. Every good address must come out exactly, every bad one must fail at its step
// with its reason, and resident memory must stay flat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <random>

#include "RecordingFrontEnd.h"
#include "ResidentMemory.h"
#include "ServiceStandIn.h"

namespace vintrel {

// Under AddressSanitizer freed memory is held back in a quarantine, which would read as growth
// here; without it the sanitizer's allocator reuses memory as malloc does.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=0";
}

namespace {

using Fault = ServiceStandIn::Fault;

struct Expected {
    bool resolves = false;
    ResolutionStep step = ResolutionStep::share_page;
    FailureCause cause = FailureCause::transfer_failed;
    int32_t status = 0;
};

Expected expected_for(Fault fault) {
    auto failure = [](ResolutionStep step, FailureCause cause, int32_t status = 0) {
        return Expected{.resolves = false, .step = step, .cause = cause, .status = status};
    };
    switch (fault) {
        case Fault::none:
        case Fault::share_page_gzip:
        case Fault::frame_page_pause:
        case Fault::answer_deflate:
        case Fault::location_hostile:
            return {.resolves = true};
        case Fault::share_page_cut:
            return failure(ResolutionStep::share_page, FailureCause::transfer_failed);
        case Fault::share_page_reset:
            return failure(ResolutionStep::share_page, FailureCause::cannot_connect);
        case Fault::frame_page_cut:
            return failure(ResolutionStep::frame_page, FailureCause::transfer_failed);
        case Fault::answer_cut:
            return failure(ResolutionStep::endpoint, FailureCause::transfer_failed);
        case Fault::answer_reset:
            return failure(ResolutionStep::endpoint, FailureCause::cannot_connect);
        case Fault::answer_bad_json:
            return failure(ResolutionStep::endpoint, FailureCause::answer_not_json);
        case Fault::answer_lacks_url:
            return failure(ResolutionStep::endpoint, FailureCause::answer_lacks_address);
        case Fault::answer_status_500:
            return failure(ResolutionStep::endpoint, FailureCause::http_status, 500);
        case Fault::location_empty:
            return failure(ResolutionStep::file_address, FailureCause::empty_location);
        case Fault::location_missing:
            return failure(ResolutionStep::file_address, FailureCause::no_redirect);
    }
    return {};
}

TEST(ResolutionSoak, TwoThousandResolutionsWithRandomFaultsEachEndRightAndMemoryStaysFlat) {
    ServiceStandIn stand_in;
    ASSERT_TRUE(stand_in.running());
    const std::string printed_hostile =
        stand_in.origin() + "/download/%1B[31m%07%7F%C2%9B%FF%CE%C4 样本🙂.bin";
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    RecordProperty("seed", static_cast<int>(seed & 0x7FFFFFFF));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(1, ServiceStandIn::fault_count - 1);

    constexpr int runs = 2000;
    constexpr int warm_up = 200;
    std::array<int, ServiceStandIn::fault_count> counts{};
    int resolved = 0;
    int failed_as_expected = 0;
    long after_warm_up = 0;
    long halfway = 0;
    for (int run = 1; run <= runs; ++run) {
        const Fault fault = random() % 2 == 0 ? Fault::none : static_cast<Fault>(pick(random));
        ++counts[static_cast<size_t>(fault)];
        stand_in.set_fault(fault);
        const RecordingFrontEnd front_end =
            resolve_with(stand_in.share_address(), stand_in.origin());
        const ResolutionOutcome& outcome = front_end.outcome;
        const Expected expected = expected_for(fault);
        SCOPED_TRACE("run " + std::to_string(run) + ", fault " +
                     std::to_string(static_cast<int>(fault)));
        if (expected.resolves) {
            ASSERT_FALSE(outcome.failure().has_value()) << cause_text(*outcome.failure());
            ASSERT_EQ(outcome.direct_address(), fault == Fault::location_hostile
                                                    ? printed_hostile
                                                    : stand_in.direct_address());
            ++resolved;
        } else {
            ASSERT_TRUE(outcome.failure().has_value());
            ASSERT_EQ(step_name(outcome.failure()->step), step_name(expected.step));
            ASSERT_EQ(cause_text(*outcome.failure()), cause_text({.step = expected.step,
                                                                  .cause = expected.cause,
                                                                  .status = expected.status}));
            ASSERT_TRUE(outcome.direct_address().empty());
            ++failed_as_expected;
        }
        if (run % 100 == 0)
            stand_in.server().clear_requests();
        if (run == warm_up)
            after_warm_up = resident_kib();
        if (run == (warm_up + runs) / 2)
            halfway = resident_kib();
    }
    const long at_end = resident_kib();
    const long growth = at_end - after_warm_up;
    // What a leak looks like: growth that goes on. Allocator caches and the stand-in's
    // connection threads settle in the first half.
    const long second_half_growth = at_end - halfway;
    std::printf("%d resolutions: %d resolved, %d failed with their reason\n", runs, resolved,
                failed_as_expected);
    std::printf("runs per fault:");
    for (const int count : counts)
        std::printf(" %d", count);
    std::printf(
        "\nresident memory: %ld KiB after %d runs, %+ld KiB after %d (%+ld KiB in the "
        "second half)\n",
        after_warm_up, warm_up, growth, runs, second_half_growth);
    RecordProperty("resident_growth_kib", static_cast<int>(growth));
    EXPECT_GT(after_warm_up, 0);
    EXPECT_LT(growth, 6 * 1024);
    EXPECT_LT(second_half_growth, 2 * 1024);
}

}  // namespace

}  // namespace vintrel
