// The ordered worker pool: results in input order, each as soon as those before it are out,
// with no more items under way at once than there are jobs.
#include "OrderedBatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vintrel {

namespace {

using namespace std::chrono_literals;

// Items "0" to "count - 1".
std::function<std::optional<std::string>()> numbers(int count) {
    auto next = std::make_shared<int>(0);
    return [next, count]() -> std::optional<std::string> {
        if (*next >= count)
            return std::nullopt;
        return std::to_string((*next)++);
    };
}

TEST(OrderedBatchTest, HandsOutInInputOrderWhateverOrderTheWorkEndsIn) {
    struct Row {
        int items;
        size_t jobs;
    };
    for (const Row row : {Row{0, 4}, Row{1, 4}, Row{20, 1}, Row{20, 4}, Row{40, 32}}) {
        SCOPED_TRACE(std::to_string(row.items) + " items, " + std::to_string(row.jobs) + " jobs");
        std::atomic<int> running{0};
        std::atomic<int> most_running{0};
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::string> handed_out;
        bool always_on_caller = true;
        OrderedBatch batch;
        batch.next_item = numbers(row.items);
        batch.work = [&](const std::string& item) -> std::function<void()> {
            const int now = ++running;
            int seen = most_running.load();
            while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
            }
            // Early items take longest, so later ones finish first.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 - std::stoi(item) % 20));
            --running;
            return [&, item] {
                always_on_caller = always_on_caller && std::this_thread::get_id() == caller;
                handed_out.push_back(item);
            };
        };
        run_ordered_batch(batch, row.jobs);
        std::vector<std::string> expected;
        for (int i = 0; i < row.items; ++i)
            expected.push_back(std::to_string(i));
        EXPECT_EQ(handed_out, expected);
        EXPECT_TRUE(always_on_caller);
        EXPECT_LE(most_running.load(), static_cast<int>(row.jobs));
        if (row.items >= 20 && row.jobs > 1) {
            EXPECT_GT(most_running.load(), 1);
        }
    }
}

TEST(OrderedBatchTest, AResultGoesOutWhileLaterItemsAreStillUnderWay) {
    // The last item's work waits for the first result to be handed out: a pool that held the
    // results back until the end would make it wait in vain.
    std::mutex mutex;
    std::condition_variable first_out;
    bool first_handed_out = false;
    bool last_saw_first = false;
    OrderedBatch batch;
    batch.next_item = numbers(3);
    batch.work = [&](const std::string& item) -> std::function<void()> {
        if (item == "2") {
            std::unique_lock lock(mutex);
            last_saw_first = first_out.wait_for(lock, 5s, [&] { return first_handed_out; });
        }
        return [&, item] {
            if (item == "0") {
                std::lock_guard lock(mutex);
                first_handed_out = true;
                first_out.notify_all();
            }
        };
    };
    run_ordered_batch(batch, 3);
    EXPECT_TRUE(last_saw_first);
}

TEST(OrderedBatchTest, AResultGoesOutWhileTheNextItemIsStillBeingRead) {
    // As with `tail -f` feeding the input: the second item only arrives once the first result
    // is out, so a pool that read its input while holding back the results would wait in vain.
    std::mutex mutex;
    std::condition_variable first_out;
    bool first_handed_out = false;
    bool second_read_after_first = false;
    int read = 0;
    OrderedBatch batch;
    batch.next_item = [&]() -> std::optional<std::string> {
        ++read;
        if (read == 1)
            return "first";
        if (read == 2) {
            std::unique_lock lock(mutex);
            second_read_after_first =
                first_out.wait_for(lock, 5s, [&] { return first_handed_out; });
            return "second";
        }
        return std::nullopt;
    };
    std::vector<std::string> handed_out;
    batch.work = [&](const std::string& item) -> std::function<void()> {
        return [&, item] {
            handed_out.push_back(item);
            std::lock_guard lock(mutex);
            first_handed_out = true;
            first_out.notify_all();
        };
    };
    run_ordered_batch(batch, 4);
    EXPECT_TRUE(second_read_after_first);
    EXPECT_EQ(handed_out, (std::vector<std::string>{"first", "second"}));
}

}  // namespace

}  // namespace vintrel
