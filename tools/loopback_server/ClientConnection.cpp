// Stream, request parsing and reply writing for one loopback connection.
#include "ClientConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

namespace vintrel {

namespace {

// Limits that keep a misbehaving client from exhausting the test process.
constexpr size_t max_head_bytes = 1 << 20;
// A Content-Length above 256 MiB makes read_request give up on the request rather than read it.
constexpr uint64_t max_body_bytes = uint64_t{256} << 20;
// Each emit of generated body covers at most 64 KiB, which keeps the shared pattern buffer in
// send_reply small.
constexpr size_t generated_chunk_bytes = 64 * 1024;
// A paced stream goes out in pieces this small, so that its rate is even.
constexpr uint64_t paced_piece_bytes = 16 * 1024;

// Folds only ASCII capitals, so "Content-Length" equals "content-LENGTH"; the four-iterator
// std::equal makes views of different lengths unequal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// Strips only spaces and tabs from both ends: " 12\t" gives "12", and an all-blank view gives an
// empty one.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Linear search of a short table; a code not in it gets the phrase "Status", so 418 goes out as
// "HTTP/1.1 418 Status".
const char* reason_phrase(int status) {
    static constexpr std::pair<int, const char*> phrases[] = {
        {100, "Continue"},
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {407, "Proxy Authentication Required"},
        {416, "Range Not Satisfiable"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    for (const auto& [code, phrase] : phrases) {
        if (code == status) {
            return phrase;
        }
    }
    return "Status";
}

// HEAD, every 1xx, 204 and 304 replies are sent as a head only; send_reply still counts the full
// body in Content-Length.
bool has_body(int status, std::string_view method) {
    return method != "HEAD" && !(status >= 100 && status < 200) && status != 204 && status != 304;
}

// Puts the reply stream on the wire piece by piece, stopping where the reply's behaviours say.
class ReplyWriter {
public:
    // The cut starts at the reply's own close_after_bytes; like every limit here it counts stream
    // bytes from the first byte of the head.
    ReplyWriter(ClientConnection& connection, const LoopbackReply& reply)
        : connection_(connection), reply_(reply), close_after_(reply.close_after_bytes) {}

    // Moves the cut to `bytes` into the stream, unless the reply already cuts earlier.
    void cut_at(uint64_t bytes) {
        // The earlier cut wins: with close_after_bytes 100, cut_at(150) changes nothing, while
        // cut_at(50) moves the cut to 50.
        if (!close_after_ || bytes < *close_after_) {
            close_after_ = bytes;
        }
    }

    // False once the stream ended early; end() then says how.
    bool emit(std::string_view data) {
        // Each pass sends one piece, sized by the smallest of what is left, the distance to the
        // cut, the distance to the hold, the trickle size and the paced piece size. Limits are
        // checked before writing, so with a cut at 10 and 25 bytes of data the first piece is 10
        // and the next pass ends the stream as cut.
        while (!data.empty()) {
            if (close_after_ && sent_ >= *close_after_) {
                end_ = ReplyEnd::cut;
                return false;
            }
            // hold() blocks until the client leaves or the server stops, so a held stream reports
            // broken, never complete.
            if (reply_.hold_after_bytes && sent_ >= *reply_.hold_after_bytes) {
                connection_.hold();
                end_ = ReplyEnd::broken;
                return false;
            }
            uint64_t piece = data.size();
            if (close_after_) {
                piece = std::min(piece, *close_after_ - sent_);
            }
            if (reply_.hold_after_bytes) {
                piece = std::min(piece, *reply_.hold_after_bytes - sent_);
            }
            // The trickle pause comes before every piece, the first included; it fails only when
            // the server stops meanwhile.
            if (reply_.trickle_bytes > 0) {
                piece = std::min<uint64_t>(piece, reply_.trickle_bytes);
                if (!connection_.pause(reply_.trickle_delay)) {
                    end_ = ReplyEnd::broken;
                    return false;
                }
            }
            // A paced stream waits until the moment its byte count is due: at 32768 bytes per
            // second, once 16384 bytes went, the next piece waits until 500 ms after start_.
            if (reply_.bytes_per_second > 0) {
                piece = std::min(piece, paced_piece_bytes);
                if (!connection_.pause(time_until_due())) {
                    end_ = ReplyEnd::broken;
                    return false;
                }
            }
            // A failed write means the client went away or the socket was shut down by a stopping
            // server.
            if (!connection_.write(data.data(), piece)) {
                end_ = ReplyEnd::broken;
                return false;
            }
            sent_ += piece;
            data.remove_prefix(piece);
        }
        return true;
    }

    // Stays complete unless emit returned false.
    [[nodiscard]] ReplyEnd end() const { return end_; }

private:
    // How long a paced stream waits before its next byte may go.
    [[nodiscard]] std::chrono::milliseconds time_until_due() const {
        // The due time is start_ plus sent_ times a million divided by the rate, in microseconds;
        // a past due time becomes zero, and rounding up to whole milliseconds means a piece never
        // leaves early.
        const auto due =
            start_ + std::chrono::microseconds(sent_ * 1000000 / reply_.bytes_per_second);
        return std::chrono::ceil<std::chrono::milliseconds>(std::max(
            due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
    }

    ClientConnection& connection_;
    const LoopbackReply& reply_;
    // Position in the stream, head included, at which the writer stops with ReplyEnd::cut; empty
    // means no cut.
    std::optional<uint64_t> close_after_;
    // Bytes handed to the connection so far across every emit call, head included.
    uint64_t sent_ = 0;
    ReplyEnd end_ = ReplyEnd::complete;
    // Taken when the writer is made, so pacing covers the head as well as the body.
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

// Returns the first line whose name matches, both sides trimmed and compared without case; lines
// without a colon are skipped, so "content-length : 12 " yields "12".
std::optional<std::string> LoopbackRequest::header(std::string_view name) const {
    for (const std::string& line : header_lines) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && equals_ignoring_case(trim(line.substr(0, colon)), name)) {
            return std::string(trim(std::string_view(line).substr(colon + 1)));
        }
    }
    return std::nullopt;
}

// A TLS error (-1) is folded into 0 so that callers see one signal for an ended or broken stream;
// a plain recv is retried on EINTR and any other error also gives 0.
long ClientConnection::read(char* buffer, size_t size) {
    if (tls_) {
        return std::max(tls_->read(buffer, size), 0L);
    }
    while (true) {
        const ssize_t got = ::recv(fd_, buffer, size, 0);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno != EINTR) {
            return 0;
        }
    }
}

// send may take only part of the data, so the loop keeps going until all of it went; MSG_NOSIGNAL
// turns a closed peer into an error instead of SIGPIPE.
bool ClientConnection::write(const char* data, size_t size) {
    if (tls_) {
        return tls_->write(data, size);
    }
    while (size > 0) {
        const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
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

// The remaining time is worked out again on each pass, so an EINTR does not stretch the wait; a
// zero or negative delay polls once without waiting and succeeds unless the stop pipe is readable.
bool ClientConnection::pause(std::chrono::milliseconds delay) {
    pollfd stop{stop_fd_, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + delay;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        const int ready = ::poll(&stop, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready > 0) {
            return false;
        }
        if (ready == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Bytes TLS already decrypted leave the socket unreadable, so they are checked before polling.
bool ClientConnection::wait_for_client(std::chrono::milliseconds idle) {
    if (tls_ && tls_->pending()) {
        return true;
    }
    pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + idle;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        const int ready = ::poll(watched, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready > 0) {
            // The stop pipe wins even when the client also sent something; a client that hung up
            // counts as ready, so the following read finds the end.
            return (watched[1].revents & POLLIN) == 0;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Client bytes are read and thrown away until the read gives 0 (client gone or error), the stop
// pipe fires or poll fails with something other than EINTR; poll has no timeout.
void ClientConnection::hold() {
    char discard[4096];
    while (true) {
        pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        if (watched[0].revents != 0 && read(discard, sizeof discard) == 0) {
            return;
        }
    }
}

// close_notify goes out before the write side is shut so it is not lost, then the client's bytes
// are drained with raw recv, TLS or not, since they are discarded anyway.
void ClientConnection::finish() {
    if (tls_) {
        tls_->close_notify();
    }
    ::shutdown(fd_, SHUT_WR);
    char discard[4096];
    // At most 64 reads of 4 KiB, each waiting up to a second; a timeout, the stop pipe, the
    // client's end or an error ends the drain earlier.
    for (int rounds = 0; rounds < 64; ++rounds) {
        pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(watched, 2, 1000) <= 0 || watched[1].revents != 0) {
            return;
        }
        if (::recv(fd_, discard, sizeof discard, 0) <= 0) {
            return;
        }
    }
}

// Reads until the blank line that ends the head; bytes read past it become the start of the body.
std::optional<LoopbackRequest> read_request(ClientConnection& connection) {
    std::string buffer;
    size_t head_end = std::string::npos;
    char chunk[16 * 1024];
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        // The limit is checked before each read, so the head may pass it by up to one 16 KiB read
        // before the request is dropped.
        if (buffer.size() > max_head_bytes) {
            return std::nullopt;
        }
        const long got = connection.read(chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        buffer.append(chunk, static_cast<size_t>(got));
    }

    LoopbackRequest request;
    const std::string_view head = std::string_view(buffer).substr(0, head_end);
    // No CRLF inside the head means it is only the request line, with no header lines.
    const auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto last_space = request_line.rfind(' ');
    // Two distinct spaces are needed: "GET / HTTP/1.1" splits into method, target and version,
    // "GET /" is rejected, and spaces inside the target stay in it.
    if (first_space == std::string_view::npos || last_space == first_space) {
        return std::nullopt;
    }
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, last_space - first_space - 1);
    request.version = request_line.substr(last_space + 1);
    if (line_end != std::string_view::npos) {
        // Every CRLF-separated line is kept as sent, malformed ones too; header() later skips
        // those without a colon.
        std::string_view rest = head.substr(line_end + 2);
        while (true) {
            const auto end = rest.find("\r\n");
            request.header_lines.emplace_back(rest.substr(0, end));
            if (end == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(end + 2);
        }
    }

    // Only Content-Length frames a body; without it the body is cut to zero below, and bytes read
    // past the head, such as a following request, are dropped.
    uint64_t content_length = 0;
    if (const auto length = request.header("Content-Length")) {
        // from_chars accepts digits only, so "12abc", a sign or an empty value rejects the
        // request, as does a length above max_body_bytes.
        const auto [end, error] =
            std::from_chars(length->data(), length->data() + length->size(), content_length);
        if (error != std::errc() || end != length->data() + length->size() ||
            content_length > max_body_bytes) {
            return std::nullopt;
        }
    }
    const auto expect = request.header("Expect");
    // The interim reply goes out before the body is read, only when a body is announced and Expect
    // names 100-continue without regard to case.
    if (content_length > 0 && expect && equals_ignoring_case(*expect, "100-continue")) {
        const std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!connection.write(interim.data(), interim.size())) {
            return std::nullopt;
        }
    }

    request.body = buffer.substr(head_end + 4);
    while (request.body.size() < content_length) {
        // Reads never ask for more than the body still needs, so the socket read stops at the end
        // of this body.
        const size_t wanted =
            std::min<uint64_t>(sizeof chunk, content_length - request.body.size());
        const long got = connection.read(chunk, wanted);
        if (got <= 0) {
            return std::nullopt;
        }
        request.body.append(chunk, static_cast<size_t>(got));
    }
    // Bytes already read with the head may run past Content-Length; they are cut off here.
    request.body.resize(std::min<uint64_t>(request.body.size(), content_length));
    return request;
}

// A raw reply goes out byte for byte but still through the writer, so cuts, holds, trickling and
// pacing apply to it.
ReplyEnd send_reply(ClientConnection& connection, const LoopbackReply& reply,
                    std::string_view method, bool keep) {
    ReplyWriter writer(connection, reply);
    if (reply.raw) {
        if (!writer.emit(*reply.raw)) {
            return writer.end();
        }
    } else {
        const bool body = has_body(reply.status, method);
        // An empty reason takes the table phrase for the status.
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                           (reply.reason.empty() ? reason_phrase(reply.status) : reply.reason) +
                           "\r\n";
        for (const std::string& line : reply.header_lines) {
            head += line + "\r\n";
        }
        // Content-Length counts body plus generated bytes even when has_body is false, so a HEAD
        // gets the length a GET would.
        if (reply.framing_headers) {
            head += "Content-Length: " +
                    std::to_string(reply.body.size() + reply.generated_body_bytes) + "\r\n";
            if (!keep) {
                head += "Connection: close\r\n";
            }
        }
        head += "\r\n";
        // The body cut counts from the end of the head: a 120-byte head with
        // close_after_body_bytes 10 cuts the stream at 130, unless close_after_bytes cuts earlier.
        if (reply.close_after_body_bytes) {
            writer.cut_at(head.size() + *reply.close_after_body_bytes);
        }
        if (!writer.emit(head)) {
            return writer.end();
        }
        if (body) {
            if (!writer.emit(reply.body)) {
                return writer.end();
            }
            // The generated bytes repeat every 26, so one pattern buffer serves every chunk.
            std::string pattern(generated_chunk_bytes + 26, '\0');
            for (size_t i = 0; i < pattern.size(); ++i) {
                pattern[i] = LoopbackReply::generated_byte(i);
            }
            // index is the position in the whole file: for a range starting at 1000 the first
            // chunk starts at 1000 % 26 = 12, and as 65536 % 26 = 16 the second starts at (12 +
            // 16) % 26 = 2.
            for (uint64_t offset = 0; offset < reply.generated_body_bytes;) {
                const size_t size =
                    std::min<uint64_t>(generated_chunk_bytes, reply.generated_body_bytes - offset);
                const uint64_t index = reply.generated_body_offset + offset;
                if (!writer.emit(std::string_view(pattern).substr(index % 26, size))) {
                    return writer.end();
                }
                offset += size;
            }
        }
    }
    // A hold at exactly the end of the stream still holds.
    if (reply.hold_after_bytes) {
        // Also reached when hold_after_bytes lies past the end of the stream, since emit holds
        // only once sent_ reaches it.
        connection.hold();
        return ReplyEnd::broken;
    }
    return ReplyEnd::complete;
}

}  // namespace vintrel
