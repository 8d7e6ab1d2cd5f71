// The worker pool behind run_ordered_batch: one lock lets one worker at a time read the item
// source, which may block (a pipe, a terminal); another guards the count of items taken and the
// finished results waiting for their turn, so a result is handed out while the next item is
// still being waited for.
#include "OrderedBatch.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vintrel {

namespace {

class BatchRun {
public:
    BatchRun(const OrderedBatch& batch, size_t jobs)
        : batch_(batch), window_(jobs * results_ahead_per_job) {}

    void work_on_items() {
        while (true) {
            std::optional<std::string> item;
            size_t number = 0;
            {
                const std::lock_guard reading(input_mutex_);
                {
                    std::unique_lock lock(mutex_);
                    room_.wait(lock,
                               [this] { return exhausted_ || taken_ < handed_out_ + window_; });
                    if (exhausted_) {
                        return;
                    }
                }
                item = batch_.next_item();
                std::lock_guard lock(mutex_);
                if (!item) {
                    exhausted_ = true;
                    room_.notify_all();
                    finished_.notify_all();
                    return;
                }
                number = taken_++;
            }
            std::function<void()> hand_out = batch_.work(*item);
            std::lock_guard lock(mutex_);
            done_.emplace(number, std::move(hand_out));
            finished_.notify_all();
        }
    }

    void hand_out_in_order() {
        while (true) {
            std::function<void()> hand_out;
            {
                std::unique_lock lock(mutex_);
                finished_.wait(lock, [this] {
                    return done_.contains(handed_out_) || (exhausted_ && handed_out_ == taken_);
                });
                const auto next = done_.find(handed_out_);
                if (next == done_.end()) {
                    return;  // every item taken was handed out, and there are no more
                }
                hand_out = std::move(next->second);
                done_.erase(next);
            }
            if (hand_out) {
                hand_out();
            }
            std::lock_guard lock(mutex_);
            ++handed_out_;
            room_.notify_all();
        }
    }

private:
    const OrderedBatch& batch_;
    const size_t window_;
    std::mutex input_mutex_;  // held while next_item runs, and only then
    std::mutex mutex_;
    std::condition_variable room_;      // a worker may take another item
    std::condition_variable finished_;  // a result arrived, or the items ran out
    size_t taken_ = 0;
    size_t handed_out_ = 0;
    bool exhausted_ = false;
    std::map<size_t, std::function<void()>> done_;
};

}  // namespace

void run_ordered_batch(const OrderedBatch& batch, size_t jobs) {
    jobs = std::max<size_t>(jobs, 1);
    BatchRun run(batch, jobs);
    std::vector<std::thread> workers;
    workers.reserve(jobs);
    for (size_t i = 0; i < jobs; ++i) {
        workers.emplace_back([&run] { run.work_on_items(); });
    }
    run.hand_out_in_order();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

}  // namespace vintrel
