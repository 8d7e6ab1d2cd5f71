// Many items at once, results in input order: up to `jobs` workers take the items one after
// another and do each item's work at the same time as the others, while the calling thread
// hands out each item's result as soon as every item before it has been handed out.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace vintrel {

struct OrderedBatch {
    // The next item, or nullopt once there are no more; called by one worker at a time, so
    // items are taken in input order.
    std::function<std::optional<std::string>()> next_item;
    // The work on one item, on a worker thread; it returns what hands out the result, which then
    // runs on the calling thread.
    std::function<std::function<void()>(const std::string& item)> work;
};

// At most this many items are done or under way beyond the oldest not yet handed out, so a
// slow item never makes the finished ones behind it pile up without end.
inline constexpr size_t results_ahead_per_job = 4;

// Runs the batch with `jobs` workers (at least 1) and returns once every result is handed out.
void run_ordered_batch(const OrderedBatch& batch, size_t jobs);

}  // namespace vintrel
