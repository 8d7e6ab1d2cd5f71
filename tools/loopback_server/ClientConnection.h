// One accepted connection of the loopback server: a byte stream over a plain or TLS socket
// that gives up as soon as the server stops, with the request reader and reply writer on it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "LoopbackServer.h"
#include "ServerTls.h"

namespace vintrel {

class ClientConnection {
public:
    // `fd` stays owned by the server; `stop_fd` becomes readable when the server stops.
    ClientConnection(int fd, std::unique_ptr<TlsSession> tls, int stop_fd)
        : fd_(fd), stop_fd_(stop_fd), tls_(std::move(tls)) {}

    // Bytes read (> 0), or 0 once the stream ended or broke.
    long read(char* buffer, size_t size);
    bool write(const char* data, size_t size);
    // Waits for `delay`; false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds delay);
    // Whether the client sends something (or leaves) within `idle`; false when it stays silent
    // that long or the server stops. Bytes TLS has already read count as sent.
    bool wait_for_client(std::chrono::milliseconds idle);
    // Sends nothing until the client leaves or the server stops.
    void hold();
    // Orderly end: TLS close_notify, then the write side is shut and the client's remaining
    // bytes are drained for a moment so that the reply is not lost to a reset.
    void finish();

private:
    int fd_;
    int stop_fd_;
    std::unique_ptr<TlsSession> tls_;
};

// Reads one request (head up to the empty line, then Content-Length bytes of body), answering
// "Expect: 100-continue" on the way. nullopt when the client sent no complete request.
[[nodiscard]] std::optional<LoopbackRequest> read_request(ClientConnection& connection);

// How a reply went out.
enum class ReplyEnd {
    complete,  // every byte was sent: close in order
    cut,       // close_after_bytes was reached: drop the connection
    broken,    // the client went away or the server stops
};

// Sends `reply` to a request whose method was `method` (HEAD gets no body), applying the
// reply's behaviours; a hold (hold_after_bytes) happens inside. `keep` leaves out the
// "Connection: close" line of the framing headers.
ReplyEnd send_reply(ClientConnection& connection, const LoopbackReply& reply,
                    std::string_view method, bool keep = false);

}  // namespace vintrel
