// Results by share address, with one resolution per address at a time (single flight) and at
// most `max_inflight` resolutions at once. Resolutions are synchronous calls that take seconds
// on a real network, so each runs on a worker thread of the cache's own (created as needed, up
// to max_inflight, and kept); a request for an address already under way waits for that
// resolution instead of starting another. Only resolved addresses are kept, for
// `cache_seconds`; a failure is handed to everyone who waited for it and forgotten.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vintrel/resolver/ResolutionOutcome.h"

namespace vintrel {

class ResolutionCache {
public:
    using Clock = std::chrono::steady_clock;
    using Resolve = std::function<ResolutionOutcome(const std::string& address)>;
    // Called once with the outcome, on the worker thread that resolved it.
    using Waiter = std::function<void(const ResolutionOutcome& outcome)>;

    struct Settings {
        int32_t cache_seconds = 300;  // 0 keeps nothing
        int32_t max_inflight = 64;
        size_t max_bytes = size_t{64} << 20;  // what the kept addresses may take at most
    };

    ResolutionCache(Resolve resolve, Settings settings);
    // Waits for the resolutions under way; their waiters are still called.
    ~ResolutionCache();
    ResolutionCache(const ResolutionCache&) = delete;
    ResolutionCache& operator=(const ResolutionCache&) = delete;

    enum class Admission {
        hit,      // `cached` holds the kept outcome; the waiter is not called
        joined,   // the address is under way already; the waiter will be called
        started,  // a resolution was started; the waiter will be called
        busy,     // max_inflight resolutions run already; nothing happens
    };
    [[nodiscard]] Admission request(const std::string& address, Waiter waiter,
                                    std::optional<ResolutionOutcome>& cached);

    [[nodiscard]] int64_t in_flight() const;
    // Called whenever a resolution ends, before its waiters (for the metrics).
    void on_resolved(std::function<void(const ResolutionOutcome&)> observer);
    // Blocks until no resolution is under way or queued, and every waiter has been called.
    void wait_until_idle();

private:
    struct Entry {
        bool resolving = true;
        std::optional<ResolutionOutcome> outcome;  // once resolved
        Clock::time_point expires;                 // once resolved
        std::vector<Waiter> waiters;
    };
    void work();
    void keep(const std::string& address, Entry& entry, const ResolutionOutcome& outcome);
    // What an entry holding `outcome` takes, roughly: both addresses and the map's own share.
    static size_t cost(const std::string& address, const ResolutionOutcome& outcome);

    const Resolve resolve_;
    const Settings settings_;
    std::function<void(const ResolutionOutcome&)> observer_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable idle_;
    std::unordered_map<std::string, Entry> entries_;
    size_t kept_bytes_ = 0;  // taken by entries holding a resolved outcome
    std::deque<std::string> queue_;
    int64_t in_flight_ = 0;   // queued or resolving
    int64_t unfinished_ = 0;  // in flight, or its waiters not all called yet
    size_t idle_workers_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace vintrel
