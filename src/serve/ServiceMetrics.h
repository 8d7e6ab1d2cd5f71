// The service's figures in Prometheus text exposition: requests by endpoint and status,
// resolution outcomes by step and reason, the latency of /resolve and /download, cache hits,
// and gauges read at scrape time (resolutions in flight, open connections).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "vintrel/resolver/ResolutionOutcome.h"

namespace vintrel {

class ServiceMetrics {
public:
    void count_request(const std::string& endpoint, int status);
    void count_outcome(const ResolutionOutcome& outcome);
    void count_cache_hit();
    // Seconds from a /resolve or /download request's arrival to its answer.
    void observe_latency(double seconds);

    struct Gauges {
        int64_t resolutions_in_flight = 0;
        int64_t connections = 0;
    };
    [[nodiscard]] std::string exposition(const Gauges& gauges) const;

    // Upper bounds of the latency histogram's buckets, in seconds.
    static constexpr std::array<double, 12> latency_bounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                           0.5,   1,    2.5,   5,    10,  30};

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, int64_t> requests_;
    std::map<std::pair<std::string, std::string>, int64_t> failures_;  // step, reason
    int64_t resolved_ = 0;
    int64_t cache_hits_ = 0;
    std::array<int64_t, latency_bounds.size()> latency_buckets_{};
    int64_t latency_count_ = 0;
    double latency_sum_ = 0;
};

}  // namespace vintrel
