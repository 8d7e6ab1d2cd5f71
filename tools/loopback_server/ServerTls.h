// The loopback server's TLS side: a self-signed certificate for 127.0.0.1 made in memory, and
// TLS sessions over accepted sockets. OpenSSL types stay inside ServerTls.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct ssl_st;  // OpenSSL's SSL

namespace vintrel {

class TlsSession;

class ServerTls {
public:
    // A fresh key pair and certificate; ready() is false when OpenSSL refused any step.
    ServerTls();
    ~ServerTls();
    ServerTls(const ServerTls&) = delete;
    ServerTls& operator=(const ServerTls&) = delete;

    [[nodiscard]] bool ready() const;
    [[nodiscard]] std::string certificate_pem() const;
    // Runs the handshake on `fd` (which stays owned by the caller); nullptr when it fails.
    [[nodiscard]] std::unique_ptr<TlsSession> accept(int fd) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One TLS session on a socket. Reads and writes block; they fail once the socket is shut down.
class TlsSession {
public:
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Bytes read (> 0), 0 at the end of the stream, -1 on error.
    long read(char* buffer, size_t size);
    bool write(const char* data, size_t size);
    // Whether decrypted bytes wait to be read.
    [[nodiscard]] bool pending() const;
    // Sends close_notify; an aborted connection skips this.
    void close_notify();

private:
    friend class ServerTls;
    explicit TlsSession(ssl_st* ssl) : ssl_(ssl) {}
    ssl_st* ssl_;
};

}  // namespace vintrel
