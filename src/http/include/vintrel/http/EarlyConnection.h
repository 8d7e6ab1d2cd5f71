// A connection opened ahead of need: while one exchange runs, the connection (TCP and TLS) to
// the host of the next one is opened in the background, so that the next exchange finds it
// ready. Nothing is sent on it before that exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace vintrel {

class EarlyConnection {
public:
    // Starts opening a connection to `origin` ("https://host[:port]") unless `current_url` is
    // on that origin already (its own connection is kept for the next exchange) or a kept
    // connection there is probably idle. The first GET request to `origin` by a new request
    // object then goes out on it.
    // The connection waits `connect_timeout_ms` at most to stand, as the request that takes it
    // would have.
    EarlyConnection(std::string_view origin, std::string_view current_url,
                    int32_t connect_timeout_ms = 15000);
    // A head start before any exchange: starts opening a connection to the origin of `url`
    // (spelled as there) unless a kept connection there is probably idle.
    explicit EarlyConnection(std::string_view url, int32_t connect_timeout_ms = 15000);
    // A connection that no request took is closed, unused.
    ~EarlyConnection();
    EarlyConnection(const EarlyConnection&) = delete;
    EarlyConnection& operator=(const EarlyConnection&) = delete;

    struct Parked;

private:
    void open(std::string origin, int32_t connect_timeout_ms);

    std::shared_ptr<Parked> parked_;
};

}  // namespace vintrel
