// Accepting, and the two delayed directions of each proxied connection.
#include "DelayProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <string>
#include <vector>

namespace vintrel {

namespace {

using Clock = std::chrono::steady_clock;

// A single recv takes at most this many bytes, and each chunk gets its own due time.
constexpr size_t chunk_bytes = 64 * 1024;

// Loops until every byte is out, retrying after EINTR. MSG_NOSIGNAL makes a closed peer return
// false instead of raising SIGPIPE.
bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// One direction: what the reader took from `from` goes out to `to` once its time has come.
class DelayedDirection {
public:
    // Every chunk is held for `hold`, and only the first chunk read is held for `first_extra` on
    // top of that.
    DelayedDirection(int from, int to, std::chrono::microseconds hold,
                     std::chrono::microseconds first_extra)
        : from_(from), to_(to), hold_(hold), first_extra_(first_extra) {}

    // Both threads capture `this`, so the object must outlive join(). Each thread counts itself
    // into threads_ended_ when its loop returns, and ended() reads that count.
    void start() {
        reader_ = std::thread([this] {
            read_loop();
            ++threads_ended_;
        });
        writer_ = std::thread([this] {
            write_loop();
            ++threads_ended_;
        });
    }

    // This wakes only the writer. The reader stays blocked in recv until its socket ends or fails,
    // which is why Connection shuts the sockets down before calling stop().
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ready_.notify_all();
    }

    // Both threads have finished their loops, so join() returns at once.
    [[nodiscard]] bool ended() const { return threads_ended_.load() == 2; }

    void join() {
        if (reader_.joinable()) {
            reader_.join();
        }
        if (writer_.joinable()) {
            writer_.join();
        }
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: the stream ended here
    };

    // Every recv result becomes a chunk stamped at arrival. With a hold of 25 ms and a first_extra
    // of 50 ms, the first chunk is due 75 ms after it arrives and later ones 25 ms after. When got
    // <= 0, the chunk is pushed empty as the end marker and the reader returns.
    void read_loop() {
        bool first = true;
        std::vector<char> buffer(chunk_bytes);
        while (true) {
            const ssize_t got = ::recv(from_, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            Chunk chunk;
            chunk.due = Clock::now() + hold_ + (first ? first_extra_ : std::chrono::microseconds{});
            first = false;
            if (got > 0) {
                chunk.bytes.assign(buffer.data(), static_cast<size_t>(got));
            }
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(chunk));
            ready_.notify_all();
            if (got <= 0) {
                return;
            }
        }
    }

    // The writer only ever takes the front chunk, so order is kept even when a later chunk is due
    // earlier. A second chunk arriving 10 ms after a first chunk held for 75 ms is due at 35 ms,
    // yet it waits until 75 ms.
    void write_loop() {
        while (true) {
            Chunk chunk;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) {
                    return;
                }
                const Clock::time_point due = queue_.front().due;
                // This returns true only when stopping_ is set, and any chunks still queued are
                // dropped. On timeout the predicate is false, so the front chunk is sent.
                if (ready_.wait_until(lock, due, [this] { return stopping_; })) {
                    return;
                }
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
            // The empty end marker half-closes `to_`, so the peer sees the end of the stream while
            // the other direction keeps running.
            if (chunk.bytes.empty()) {
                ::shutdown(to_, SHUT_WR);
                return;
            }
            // Shutting `from_` makes the reader's recv return, so this direction's reader ends as
            // well.
            if (!send_all(to_, chunk.bytes.data(), chunk.bytes.size())) {
                // The far side is gone: so is this direction's source.
                ::shutdown(from_, SHUT_RDWR);
                return;
            }
        }
    }

    int from_;
    int to_;
    std::chrono::microseconds hold_;
    std::chrono::microseconds first_extra_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> queue_;
    bool stopping_ = false;
    std::atomic<int> threads_ended_{0};
    std::thread reader_;
    std::thread writer_;
};

int connect_upstream(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Turning off Nagle sends each chunk as soon as the writer releases it, so no delay is added
// beyond the hold. A failure here is ignored.
void no_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

// Both directions hold chunks for half the round trip, and the client's first chunk also gets a
// full round trip more. At 50 ms, a first request and its reply take 75 + 25 ms, and later
// exchanges take 50 ms.
struct DelayProxy::Connection {
    Connection(int client_fd, int upstream_fd, std::chrono::microseconds round_trip)
        : client(client_fd),
          upstream(upstream_fd),
          to_server(client_fd, upstream_fd, round_trip / 2, round_trip),
          to_client(upstream_fd, client_fd, round_trip / 2, std::chrono::microseconds{}) {
        to_server.start();
        to_client.start();
    }
    // The order matters. Shutdown unblocks recv and send, stop() wakes the writers, and the join
    // calls wait for all four threads. Only then are the descriptors closed, so no thread can use
    // a closed or reused fd.
    ~Connection() {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(upstream, SHUT_RDWR);
        to_server.stop();
        to_client.stop();
        to_server.join();
        to_client.join();
        ::close(client);
        ::close(upstream);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int client;
    int upstream;
    DelayedDirection to_server;
    DelayedDirection to_client;
};

// Every early return leaves listen_fd_ at -1, so running() is false. Binding to port 0 lets the
// system choose the port, and getsockname reads it back.
DelayProxy::DelayProxy(const std::string& listen_address, uint16_t upstream_port,
                       std::chrono::microseconds round_trip)
    : listen_address_(listen_address), upstream_port_(upstream_port), round_trip_(round_trip) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::inet_pton(AF_INET, listen_address.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    port_ = ntohs(address.sin_port);
    listen_fd_ = fd;
    accept_thread_ = std::thread([this] { accept_loop(); });
}

// The byte written to the pipe wakes the accept loop's poll. Joining that thread before clear()
// means no connection is added while the list is being destroyed.
DelayProxy::~DelayProxy() {
    if (stop_pipe_[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(stop_pipe_[1], "x", 1);
    }
    if (accept_thread_.joinable()) {
        accept_thread_.join();
    }
    connections_.clear();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
    for (const int fd : stop_pipe_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string DelayProxy::authority() const {
    return listen_address_ + ":" + std::to_string(port_);
}

// This counts every connection accepted, including ones already removed after they finished.
int DelayProxy::connection_count() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

// The stop pipe is checked before accepting, so a pending client is not taken once the proxy is
// stopping. A client whose upstream connection fails is closed and skipped.
void DelayProxy::accept_loop() {
    while (true) {
        pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        const int upstream = connect_upstream(upstream_port_);
        if (upstream < 0) {
            ::close(client);
            continue;
        }
        no_delay(client);
        no_delay(upstream);
        std::lock_guard lock(mutex_);
        // A connection is removed only when all four of its threads have ended, so its
        // destructor's join calls return at once while the mutex is held.
        connections_.remove_if([](const std::unique_ptr<Connection>& connection) {
            return connection->to_server.ended() && connection->to_client.ended();
        });
        ++accepted_;
        connections_.push_back(std::make_unique<Connection>(client, upstream, round_trip_));
    }
}

}  // namespace vintrel
