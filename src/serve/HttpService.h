// The service's HTTP side on libmicrohttpd: one event thread (epoll) reads requests and writes
// answers for every connection; a request that needs a resolution is suspended, without a
// thread, until the resolution cache's worker hands it the outcome. A watcher thread cuts off
// clients that take longer than the client time-out to send a request (slowloris) or stay idle
// longer, and sheds the longest-idle connections while the connection limit comes near, so
// /healthz keeps answering next to thousands of idle connections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "NetworkAddress.h"
#include "RateLimiter.h"
#include "ResolutionCache.h"
#include "ServiceAnswer.h"
#include "ServiceMetrics.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace vintrel {

// The longest share address a request may give (after percent-decoding).
inline constexpr size_t max_share_address_bytes = 4096;
// Memory for one connection's request line and header lines; a longer request is refused by
// the HTTP library (414 or 431).
inline constexpr size_t connection_memory_bytes = 16384;

struct ServiceSettings {
    ListenAddress listen;
    int32_t rate = 10;
    std::vector<AddressRange> trusted_proxies;
    int32_t max_connections = 4096;
    int32_t client_seconds = 10;
    ResolutionCache::Settings cache;
};

class HttpService {
public:
    HttpService(ServiceSettings settings, ResolutionCache::Resolve resolve);
    // Stops at once if stop() was not called: requests under way are dropped.
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Starts listening; false with the reason when it cannot.
    [[nodiscard]] bool start(std::string& error);
    // The port it listens on (the one taken when the listen address named port 0).
    [[nodiscard]] uint16_t port() const;
    // Graceful stop: accepts no new connection, answers requests that arrive on open ones with
    // 503 and "Connection: close", waits for every resolution and answer under way, then
    // closes every connection.
    void stop();

    struct ConnectionState;
    struct PendingRequest;

private:
    friend struct ServiceCallbacks;  // libmicrohttpd's callbacks, in HttpService.cpp

    // Fills in `request.answer`, or suspends the connection until the answer is ready.
    void handle(MHD_Connection* connection, const char* path, const char* method,
                PendingRequest& request);
    void resolve(MHD_Connection* connection, PendingRequest& request, AnswerForm form);
    [[nodiscard]] bool send(MHD_Connection* connection, PendingRequest& request);
    void watch_connections();

    const ServiceSettings settings_;
    ServiceMetrics metrics_;
    RateLimiter rate_limiter_;
    ResolutionCache cache_;
    MHD_Daemon* daemon_ = nullptr;
    std::atomic<bool> stopping_ = false;

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::unordered_set<ConnectionState*> connections_;
    int64_t requests_under_way_ = 0;
    bool watcher_done_ = false;
    std::thread watcher_;
};

}  // namespace vintrel
