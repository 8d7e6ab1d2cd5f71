/*
 * Keeps one process-wide exchange observer behind a mutex. set_exchange_observer replaces it and
 * report_exchange calls it under the same lock. exchange_observed reads a separate flag without
 * locking, so a caller can skip building a record when no observer is set.
 */
#include <atomic>
#include <mutex>

#include "ExchangeReporting.h"

namespace vintrel {

namespace {

struct ObserverSlot {
    std::mutex mutex;  // held while the observer runs, so reports never interleave
    ExchangeObserver observer;
    std::atomic<bool> set{false};
};

ObserverSlot& slot() {
    static ObserverSlot instance;
    return instance;
}

}  // namespace

void set_exchange_observer(ExchangeObserver observer) {
    ObserverSlot& watch = slot();
    std::lock_guard lock(watch.mutex);
    // The flag is tested before the move, while observer still holds the caller's value.
    watch.set = static_cast<bool>(observer);
    watch.observer = std::move(observer);
}

bool exchange_observed() {
    // A relaxed read may be briefly stale; report_exchange checks the observer again under the
    // lock.
    return slot().set.load(std::memory_order_relaxed);
}

void report_exchange(const ExchangeRecord& record) {
    ObserverSlot& watch = slot();
    std::lock_guard lock(watch.mutex);
    if (watch.observer) {
        watch.observer(record);
    }
}

}  // namespace vintrel
