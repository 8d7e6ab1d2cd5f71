// A TCP proxy that puts a long link between a client and a local server, for latency
// benchmarks: every chunk either way is held for half the round-trip time, and the first chunk
// a client sends on a new connection for one round trip more, standing in for the TCP
// handshake that a real distant server would cost. It listens on a loopback address of its own
// (127.0.0.2, 127.0.0.3, ...), so that each proxied host is a host of its own to the client.
//
// Each connection has a reader and a writer thread per direction. Nothing throws: a proxy that
// could not start reports running() false.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vintrel {

class DelayProxy {
public:
    // Listens on `listen_address` (an IPv4 loopback address) at a free port and forwards to
    // 127.0.0.1:`upstream_port`.
    DelayProxy(const std::string& listen_address, uint16_t upstream_port,
               std::chrono::microseconds round_trip);
    // Stops accepting, cuts every connection and joins every thread.
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    [[nodiscard]] bool running() const { return listen_fd_ >= 0; }
    [[nodiscard]] uint16_t port() const { return port_; }
    // "HOST:PORT" of the listening side.
    [[nodiscard]] std::string authority() const;
    // Connections accepted so far.
    [[nodiscard]] int connection_count() const;

    struct Connection;

private:
    void accept_loop();

    std::string listen_address_;
    uint16_t upstream_port_;
    std::chrono::microseconds round_trip_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    int accepted_ = 0;
    std::thread accept_thread_;
};

}  // namespace vintrel
