// Requests per second per client: a token bucket per client key, holding one second's worth.
// The table is bounded: buckets that have filled up again are forgotten, and while it is full
// of active clients a new client is held back like one over its rate.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vintrel {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // 0 requests per second admits everything.
    explicit RateLimiter(int32_t per_second, size_t max_clients = 65536);

    // Whether the client may make one more request now; when not, `retry_after_seconds` says
    // when it may (at least 1).
    [[nodiscard]] bool admit(const std::string& client, Clock::time_point now,
                             int32_t& retry_after_seconds);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point updated;
    };
    void forget_full_buckets(Clock::time_point now);

    const double per_second_;
    const size_t max_clients_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace vintrel
