/*
 * Admits or refuses one request per call against a per-client token bucket, all under one mutex. A
 * bucket starts full at per_second_ tokens and refills at per_second_ per second up to that cap.
 * Each admitted request spends one token.
 */
#include "RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace vintrel {

RateLimiter::RateLimiter(int32_t per_second, size_t max_clients)
    : per_second_(per_second), max_clients_(max_clients) {}

void RateLimiter::forget_full_buckets(Clock::time_point now) {
    std::erase_if(buckets_, [&](const auto& entry) {
        const std::chrono::duration<double> idle = now - entry.second.updated;
        // A bucket that would be full by now is the same as a new one, so dropping it loses
        // nothing.
        return entry.second.tokens + idle.count() * per_second_ >= per_second_;
    });
}

bool RateLimiter::admit(const std::string& client, Clock::time_point now,
                        int32_t& retry_after_seconds) {
    if (per_second_ <= 0) {
        return true;
    }
    std::lock_guard lock(mutex_);
    auto found = buckets_.find(client);
    if (found == buckets_.end()) {
        if (buckets_.size() >= max_clients_) {
            forget_full_buckets(now);
        }
        if (buckets_.size() >= max_clients_) {
            retry_after_seconds = 1;
            return false;
        }
        found = buckets_.emplace(client, Bucket{per_second_, now}).first;
    }
    Bucket& bucket = found->second;
    const std::chrono::duration<double> elapsed = now - bucket.updated;
    bucket.tokens = std::min(per_second_, bucket.tokens + elapsed.count() * per_second_);
    bucket.updated = now;
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return true;
    }
    // E.g. 10 per second with 0.4 tokens left: 0.06 s to wait, rounded up to 1.
    const double wait = (1 - bucket.tokens) / per_second_;
    retry_after_seconds = std::max(1, static_cast<int32_t>(std::ceil(wait)));
    return false;
}

}  // namespace vintrel
