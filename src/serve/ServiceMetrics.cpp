/*
 * Counts events in ordered maps and counters under one mutex, and writes them all out when
 * scraped. Each counting method takes the lock for one increment. exposition() holds the lock
 * while building the whole text, so a scrape sees one consistent set of figures, and it adds the
 * two gauges the caller passes in.
 */
#include "ServiceMetrics.h"

#include <cstdio>

namespace vintrel {

namespace {

// A label value with backslash, quote and line feed escaped, as the exposition format asks.
std::string label(std::string_view value) {
    // Every other byte, including control characters other than line feed, is copied unchanged.
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string number(double value) {
    char buffer[32];
    // %.6g drops trailing zeros, so the bounds print as 0.005, 0.25 or 30 in the le labels.
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

}  // namespace

void ServiceMetrics::count_request(const std::string& endpoint, int status) {
    std::lock_guard lock(mutex_);
    // operator[] starts a new endpoint and status pair at zero.
    ++requests_[{endpoint, status}];
}

void ServiceMetrics::count_outcome(const ResolutionOutcome& outcome) {
    std::lock_guard lock(mutex_);
    if (const std::optional<ResolutionFailure>& failure = outcome.failure()) {
        ++failures_[{std::string(step_name(failure->step)), cause_text(*failure)}];
    } else {
        ++resolved_;
    }
}

void ServiceMetrics::count_cache_hit() {
    std::lock_guard lock(mutex_);
    ++cache_hits_;
}

void ServiceMetrics::observe_latency(double seconds) {
    std::lock_guard lock(mutex_);
    // Buckets are cumulative as the histogram format needs: 0.3 s raises the six buckets from 0.5
    // to 30, and anything over 30 s reaches only the count, which serves as +Inf.
    for (size_t i = 0; i < latency_bounds.size(); ++i) {
        if (seconds <= latency_bounds[i]) {
            ++latency_buckets_[i];
        }
    }
    ++latency_count_;
    latency_sum_ += seconds;
}

std::string ServiceMetrics::exposition(const Gauges& gauges) const {
    std::lock_guard lock(mutex_);
    std::string text;
    text += "# HELP vintrel_requests_total HTTP requests answered, by endpoint and status.\n";
    text += "# TYPE vintrel_requests_total counter\n";
    // std::map keeps the lines sorted by endpoint, then status, so each scrape lists them in the
    // same order.
    for (const auto& [key, count] : requests_) {
        text += "vintrel_requests_total{endpoint=\"" + label(key.first) + "\",code=\"" +
                std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
    }
    text +=
        "# HELP vintrel_resolutions_total Resolutions run, by outcome, failed step and reason.\n";
    text += "# TYPE vintrel_resolutions_total counter\n";
    // The resolved line is always written, at zero too, with empty step and reason labels.
    text += "vintrel_resolutions_total{outcome=\"resolved\",step=\"\",reason=\"\"} " +
            std::to_string(resolved_) + "\n";
    for (const auto& [key, count] : failures_) {
        text += "vintrel_resolutions_total{outcome=\"failed\",step=\"" + label(key.first) +
                "\",reason=\"" + label(key.second) + "\"} " + std::to_string(count) + "\n";
    }
    text +=
        "# HELP vintrel_request_duration_seconds Time from a /resolve or /download request "
        "to its answer.\n";
    text += "# TYPE vintrel_request_duration_seconds histogram\n";
    for (size_t i = 0; i < latency_bounds.size(); ++i) {
        text += "vintrel_request_duration_seconds_bucket{le=\"" + number(latency_bounds[i]) +
                "\"} " + std::to_string(latency_buckets_[i]) + "\n";
    }
    // +Inf equals the total count, since every observation falls under it.
    text += "vintrel_request_duration_seconds_bucket{le=\"+Inf\"} " +
            std::to_string(latency_count_) + "\n";
    text += "vintrel_request_duration_seconds_sum " + number(latency_sum_) + "\n";
    text += "vintrel_request_duration_seconds_count " + std::to_string(latency_count_) + "\n";
    text += "# HELP vintrel_cache_hits_total Requests answered from the cache.\n";
    text += "# TYPE vintrel_cache_hits_total counter\n";
    text += "vintrel_cache_hits_total " + std::to_string(cache_hits_) + "\n";
    text += "# HELP vintrel_resolutions_in_flight Resolutions running now.\n";
    text += "# TYPE vintrel_resolutions_in_flight gauge\n";
    // Gauges are not stored here; they are whatever the caller read at scrape time.
    text += "vintrel_resolutions_in_flight " + std::to_string(gauges.resolutions_in_flight) + "\n";
    text += "# HELP vintrel_connections Client connections open now.\n";
    text += "# TYPE vintrel_connections gauge\n";
    text += "vintrel_connections " + std::to_string(gauges.connections) + "\n";
    return text;
}

}  // namespace vintrel
