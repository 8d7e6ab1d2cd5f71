// A TCP server on 127.0.0.1 that speaks no TLS and no HTTP, for the failures of the layer
// below: it answers every connection at once with fixed bytes and closes it, or, given no
// bytes, holds every connection open without a word (a TLS handshake with it never ends).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vintrel {

class BareTcpServer {
public:
    explicit BareTcpServer(std::optional<std::string> reply) : reply_(std::move(reply)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || pipe(stop_) != 0 ||
            bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { accept_until_stopped(); });
    }
    ~BareTcpServer() {
        if (thread_.joinable()) {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
        }
        for (const int client : held_)
            close(client);
        for (const int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }
    BareTcpServer(const BareTcpServer&) = delete;
    BareTcpServer& operator=(const BareTcpServer&) = delete;

    // 0 when the server could not start.
    [[nodiscard]] uint16_t port() const { return port_; }
    [[nodiscard]] std::string https_origin() const {
        return "https://127.0.0.1:" + std::to_string(port_);
    }
    [[nodiscard]] int accepted() const { return accepted_; }

private:
    void accept_until_stopped() {
        for (;;) {
            pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(watched, 2, -1) < 0 || (watched[1].revents & POLLIN) != 0)
                return;
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0)
                continue;
            ++accepted_;
            if (reply_) {
                (void)!write(client, reply_->data(), reply_->size());
                close(client);
            } else {
                held_.push_back(client);
            }
        }
    }

    std::optional<std::string> reply_;  // nothing: hold the connection, silent
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::vector<int> held_;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace vintrel
