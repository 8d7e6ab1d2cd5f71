/*
 * Runs resolve_ on worker threads and shares each result among all who asked for the same address.
 * request() adds an entry with the waiter and queues the address. A worker takes it and calls
 * resolve_ without the lock. Then, under the lock, it takes the waiters and lets keep() store or
 * drop the result, and it calls the observer and the waiters after releasing the lock. in_flight_
 * and unfinished_ follow each address from request() to its last waiter, and the destructor and
 * wait_until_idle rely on the latter.
 */
#include "ResolutionCache.h"

namespace vintrel {

ResolutionCache::ResolutionCache(Resolve resolve, Settings settings)
    : resolve_(std::move(resolve)), settings_(settings) {}

ResolutionCache::~ResolutionCache() {
    {
        std::unique_lock lock(mutex_);
        // Waiting first lets queued addresses still be resolved; stopping_ is set only once
        // nothing is left, so a woken worker finds the queue empty and returns.
        idle_.wait(lock, [this] { return unfinished_ == 0; });
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void ResolutionCache::on_resolved(std::function<void(const ResolutionOutcome&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

ResolutionCache::Admission ResolutionCache::request(const std::string& address, Waiter waiter,
                                                    std::optional<ResolutionOutcome>& cached) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    auto found = entries_.find(address);
    if (found != entries_.end()) {
        Entry& entry = found->second;
        if (entry.resolving) {
            entry.waiters.push_back(std::move(waiter));
            return Admission::joined;
        }
        if (now < entry.expires) {
            cached = entry.outcome;
            return Admission::hit;
        }
    }
    // Joining and cache hits are checked first, so an address already under way is joined even at
    // the limit; only a new resolution is turned away.
    if (in_flight_ >= settings_.max_inflight) {
        return Admission::busy;
    }
    if (found == entries_.end()) {
        found = entries_.emplace(address, Entry{}).first;
    } else {
        // An entry that is not resolving holds a resolved outcome, since keep() erases every other
        // kind, so the dereference holds.
        kept_bytes_ -= cost(address, *found->second.outcome);  // expired: resolved again
        found->second = Entry{};
    }
    found->second.waiters.push_back(std::move(waiter));
    queue_.push_back(address);
    ++in_flight_;
    ++unfinished_;
    // Every queued address needs a worker of its own: one that is idle, or a new one.
    if (queue_.size() > idle_workers_ &&
        static_cast<int64_t>(workers_.size()) < settings_.max_inflight) {
        workers_.emplace_back([this] { work(); });
    } else {
        queued_.notify_one();
    }
    return Admission::started;
}

int64_t ResolutionCache::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

void ResolutionCache::wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return unfinished_ == 0; });
}

size_t ResolutionCache::cost(const std::string& address, const ResolutionOutcome& outcome) {
    return 2 * address.size() + outcome.direct_address().size() + 256;
}

void ResolutionCache::keep(const std::string& address, Entry& entry,
                           const ResolutionOutcome& outcome) {
    const Clock::time_point now = Clock::now();
    const size_t needed = cost(address, outcome);
    // The current entry is still resolving, so this sweep never erases it and `entry` stays valid.
    if (kept_bytes_ + needed > settings_.max_bytes) {
        // Full: expired results go first; while it stays full, nothing new is kept.
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!it->second.resolving && it->second.expires <= now) {
                kept_bytes_ -= cost(it->first, *it->second.outcome);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!outcome.resolved() || settings_.cache_seconds <= 0 ||
        kept_bytes_ + needed > settings_.max_bytes) {
        // Erasing lets the next request for this address start a fresh resolution.
        entries_.erase(address);
        return;
    }
    entry.resolving = false;
    // Only the address is answered from the cache; the header lines a download would send
    // are not kept.
    entry.outcome = ResolutionOutcome::resolved_to(outcome.direct_address());
    entry.expires = now + std::chrono::seconds(settings_.cache_seconds);
    kept_bytes_ += needed;
}

void ResolutionCache::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_workers_;
        // idle_workers_ counts the workers waiting here, which request() compares with the queue
        // to decide whether to start a new thread.
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_workers_;
        if (queue_.empty()) {
            return;  // stopping
        }
        const std::string address = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const ResolutionOutcome outcome = resolve_(address);
        lock.lock();
        std::vector<Waiter> waiters;
        const auto found = entries_.find(address);
        if (found != entries_.end()) {
            waiters = std::move(found->second.waiters);
            keep(address, found->second, outcome);
        }
        // Over before anyone hears of it: whoever got the answer and asks again (or reads the
        // metrics) finds the resolution counted and no longer in flight.
        --in_flight_;
        // Copied under the lock, so on_resolved() may replace it while this call runs outside the
        // lock.
        const auto observer = observer_;
        lock.unlock();
        if (observer) {
            observer(outcome);
        }
        for (const Waiter& waiter : waiters) {
            waiter(outcome);
        }
        lock.lock();
        // Only after every waiter has run, so wait_until_idle() and the destructor return once all
        // answers are delivered.
        --unfinished_;
        if (unfinished_ == 0) {
            idle_.notify_all();
        }
    }
}

}  // namespace vintrel
