// Listening socket, one thread per connection, the request record, and a clean stop: a
// self-pipe wakes every wait and shutdown() cuts every blocked read or write.
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ClientConnection.h"
#include "ServerTls.h"

namespace vintrel {

struct LoopbackServer::Worker {
    std::thread thread;
    int fd = -1;            // closed by the worker under mutex_, so stop never cuts a reused fd
    int number = 0;         // 1 for the first connection accepted
    bool finished = false;  // under mutex_
};

namespace {

// A peer that closes early must not kill the test process with SIGPIPE; the server's threads
// block it (threads inherit the mask of the thread that starts them).
void block_sigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

LoopbackServer::LoopbackServer(LoopbackHandler handler, Transport transport, uint16_t port)
    : handler_(std::move(handler)), transport_(transport) {
    if (transport_ == Transport::tls) {
        tls_ = std::make_unique<ServerTls>();
        if (!tls_->ready()) {
            return;
        }
        certificate_pem_ = tls_->certificate_pem();
    }
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        return;
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A fixed port can be taken again at once after an earlier server on it stopped.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    port_ = ntohs(address.sin_port);
    listen_fd_ = fd;
    accept_thread_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (stop_pipe_[1] >= 0) {
        // Never drained, so every later poll on the read end sees it at once.
        [[maybe_unused]] const ssize_t written = ::write(stop_pipe_[1], "x", 1);
    }
    if (accept_thread_.joinable()) {
        accept_thread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        for (Worker& worker : workers_) {
            if (worker.fd >= 0) {
                ::shutdown(worker.fd, SHUT_RDWR);
            }
        }
    }
    // The accept thread is gone, so nothing changes the list any more.
    for (Worker& worker : workers_) {
        if (worker.thread.joinable()) {
            worker.thread.join();
        }
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
    for (int fd : stop_pipe_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string LoopbackServer::origin() const {
    return std::string(transport_ == Transport::tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_);
}

std::vector<LoopbackRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t LoopbackServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void LoopbackServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool LoopbackServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

int LoopbackServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void LoopbackServer::keep_connections(bool keep) {
    std::lock_guard lock(mutex_);
    keep_connections_ = keep;
}

void LoopbackServer::close_idle_connections_after(std::chrono::milliseconds idle) {
    std::lock_guard lock(mutex_);
    idle_limit_ = idle;
}

void LoopbackServer::accept_loop() {
    block_sigpipe();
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
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // A reply goes out in several writes (head, body): none of them waits for an
        // acknowledgement of the one before, as none would on a server tuned for latency.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        reap_finished_workers();
        Worker& worker = workers_.emplace_back();
        worker.fd = fd;
        worker.number = ++connections_;
        worker.thread = std::thread([this, &worker] { serve(worker); });
    }
}

void LoopbackServer::reap_finished_workers() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished) {
            // The worker does nothing after setting `finished`, so this join is immediate.
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void LoopbackServer::record(LoopbackRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    recorded_.notify_all();
}

void LoopbackServer::serve(Worker& worker) {
    const int fd = worker.fd;  // only this thread closes it
    {
        std::unique_ptr<TlsSession> tls;
        if (transport_ == Transport::tls) {
            tls = tls_->accept(fd);
        }
        if (transport_ == Transport::plain || tls) {
            ClientConnection connection(fd, std::move(tls), stop_pipe_[0]);
            while (true) {
                std::chrono::milliseconds idle{0};
                {
                    std::lock_guard lock(mutex_);
                    idle = idle_limit_;
                }
                if (idle.count() > 0 && !connection.wait_for_client(idle)) {
                    connection.finish();
                    break;
                }
                std::optional<LoopbackRequest> request = read_request(connection);
                if (!request) {
                    break;
                }
                const std::string method = request->method;
                request->connection = worker.number;
                record(*request);
                const LoopbackReply reply = handler_(*request);
                bool keep = false;
                {
                    std::lock_guard lock(mutex_);
                    keep = keep_connections_ && !stopping_;
                }
                // Only a reply framed by its length leaves the stream ready for another request.
                keep = keep && reply.framing_headers && !reply.raw;
                if (keep && reply.close_kept_connection) {
                    // The reply and the goodbye leave together, so that the client has both
                    // before it could send anything more.
                    const int on = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
                }
                const ReplyEnd end = send_reply(connection, reply, method, keep);
                if (end != ReplyEnd::complete) {
                    break;
                }
                if (!keep || reply.close_kept_connection) {
                    connection.finish();
                    break;
                }
            }
        }
    }
    std::lock_guard lock(mutex_);
    ::close(fd);
    worker.fd = -1;
    worker.finished = true;
}

}  // namespace vintrel
