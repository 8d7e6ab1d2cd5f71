// The one HTTP transfer of the process: every exchange, web_request's and every download's,
// goes through a CurlSession. It keeps the process's connections (KeptConnections.h), follows
// at most 10 redirects and never from https to plain http, applies the caller's time-outs and
// proxy, and tells the exchange observer (ExchangeObserver.h) how each exchange ended.
//
// A transfer either collects the whole response (perform) or streams its body into a sink
// (stream), optionally for a byte range; a sink sees the final response's head before any of
// its body and can stop the transfer at any point. Sessions on different threads may run at
// once; one session serves one thread at a time. Nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vintrel/http/RequestFailure.h"
#include "vintrel/http/RequestSettings.h"

namespace vintrel {

// A larger collected body fails the exchange like a broken connection instead of exhausting
// memory. A streamed body has no limit.
inline constexpr int64_t max_response_body_bytes = int64_t{64} << 20;
// The same for the response's header lines: a server that never ends its header block.
inline constexpr int64_t max_response_header_bytes = int64_t{1} << 20;
// Redirects one transfer follows at most.
inline constexpr long max_redirects = 10;

// Milliseconds; 0 or a negative value waits without limit. Send and receive are idle limits;
// the receive limit also ends an exchange that moves fewer than 256 bytes a second over that
// long, so a server that trickles cannot hold it for ever.
struct TransferTimeouts {
    int32_t resolve_ms = 0;
    int32_t connect_ms = 60000;
    int32_t send_ms = 30000;
    int32_t receive_ms = 30000;
};

struct TransferCredentials {
    std::string user;
    std::string password;
};

// Bytes `first` to `last` of a file, both included; without `last`, to its end.
struct ByteRange {
    uint64_t first = 0;
    std::optional<uint64_t> last;
};

// Everything on the wire is bytes here, in UTF-8 where they are text.
struct TransferRequest {
    std::string method = "GET";  // a valid token (see is_http_token)
    // http or https. Bytes that cannot stand in a URL (spaces, controls, bytes outside ASCII)
    // go out percent-encoded (see address_for_request).
    std::string url;
    // Sent in this order after the Host line, each "Name: value" or "Name;" for an empty
    // value; libcurl adds nothing else except Content-Length for a body.
    std::vector<std::string> header_lines;
    std::optional<std::string> body;  // ignored for GET and HEAD
    // Sent as "Range: bytes=FIRST-[LAST]" after the header lines (which then must hold none),
    // with "If-Range: VALIDATOR" when `if_range` is not empty.
    std::optional<ByteRange> range;
    std::string if_range;
    TransferTimeouts timeouts;
    bool follow_redirects = true;  // a downgrade fails with RequestFailure::insecure_redirect
    bool verify_peer = true;       // certificate chain, dates and usage
    bool verify_host = true;       // certificate names the host
    std::string proxy;             // empty: direct, whatever the environment says
    std::string proxy_bypass;      // comma-separated hosts that skip the proxy
    std::optional<TransferCredentials> proxy_credentials;
    std::optional<TransferCredentials> server_credentials;
    // Set from anywhere (a signal handler included) to stop the transfer; it then ends within
    // about a second.
    const std::atomic<bool>* interrupt = nullptr;
};

// The request's time-out and proxy as every exchange of a resolution has them: the time-out
// for all four phases, the proxy and its credentials in UTF-8; certificate errors are ignored,
// as by every request of this system.
void apply_request_settings(TransferRequest& request, const RequestSettings& settings);

struct TransferResponse {
    int32_t status = 0;
    // The final response's header lines, its status line left out, each ended by "\r\n".
    std::string header_block;
    std::string body;
    // The address the final response came from, after the redirects that were followed.
    std::string final_url;
};

// Content-Range "bytes FIRST-LAST/TOTAL" (TOTAL may be "*") or "bytes */TOTAL".
struct ContentRange {
    std::optional<uint64_t> first;
    std::optional<uint64_t> last;
    std::optional<uint64_t> total;
};
[[nodiscard]] std::optional<ContentRange> parse_content_range(std::string_view value);

// The head of the response a transfer ends on (after redirects), before any of its body.
struct TransferHead {
    int32_t status = 0;
    std::string url;           // the address that answered
    std::string header_block;  // as TransferResponse::header_block

    // The first value of a header (name in any letter case), trimmed; nullopt when absent.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    // Whether this is a 206 whose Content-Range starts where `range` does and, when the range
    // has a last byte, ends there too: the only answer whose body is those bytes.
    [[nodiscard]] bool serves_range(const ByteRange& range) const;
};

// Where a streamed transfer puts what arrives; called on the transfer's thread, in this order.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    // The final response's head. False stops the transfer before any of its body is read.
    virtual bool accept_head(const TransferHead& head) = 0;
    // The next bytes of the body, as they arrive (never decoded). False stops the transfer.
    virtual bool accept_body(std::string_view bytes) = 0;
    // Body bytes so far; called as they move, and about once a second while nothing does.
    virtual void progressed(uint64_t body_bytes) { static_cast<void>(body_bytes); }
};

// How a streamed transfer ended.
enum class StreamEnd {
    complete,     // the whole body reached the sink
    refused,      // the sink stopped it (accept_head or accept_body said false)
    interrupted,  // the request's interrupt flag stopped it
    failed,       // see StreamOutcome::failure
};

struct StreamOutcome {
    StreamEnd end = StreamEnd::failed;
    RequestFailure failure = RequestFailure::none;  // why, when failed
    std::string detail;                             // libcurl's words for a failure
    bool head_seen = false;                         // the sink was given the head
    uint64_t body_bytes = 0;                        // given to the sink
};

// An http or https address (scheme in any letter case) that libcurl parses, holding no
// control character or space. Nothing is guessed: an address without a scheme fails.
[[nodiscard]] bool is_requestable_url(std::string_view url);
// The address as a request carries it: every byte that cannot stand in a URL (controls, space,
// bytes outside ASCII, and " < > \ ^ ` { | }) becomes "%XX"; the rest stays as it is.
[[nodiscard]] std::string address_for_request(std::string_view url);
// A method or header name: one or more token characters (letters, digits, !#$%&'*+-.^_`|~).
[[nodiscard]] bool is_http_token(std::string_view text);
// Whether a text holds CR, LF or NUL, which would split a header or request line.
[[nodiscard]] bool has_line_break_or_nul(std::string_view text);

// One libcurl handle, reused by every exchange of one session, so the cookies the handle keeps
// itself carry over between them (and no further). Connections, TLS sessions and DNS answers
// are the process's kept ones: a connection the server has closed meanwhile is replaced by a
// new one, and a request whose bytes went out on a kept connection that then died without an
// answer fails rather than being sent a second time.
class CurlSession {
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // nullopt when no complete response arrived: no connection, a time-out, an address or
    // redirect refused, a limit exceeded, a response cut short. last_failure() tells which.
    //
    // Bodies sent with Content-Encoding gzip or deflate come back decoded (a body that does
    // not decode, or decodes past the body limit, fails the exchange); other codings come as
    // sent. The request carries no Accept-Encoding line unless the caller gave one. Cookie
    // lines of the request go out as one line together with the cookies the handle keeps.
    // Cookies that arrive over https are kept as secure ones, so never sent over plain http.
    [[nodiscard]] std::optional<TransferResponse> perform(const TransferRequest& request);
    // Why the last perform or stream gave nothing; RequestFailure::none after a response.
    [[nodiscard]] RequestFailure last_failure() const;

    // The same exchange with the body handed to `sink` as it arrives, whatever its size.
    [[nodiscard]] StreamOutcome stream(const TransferRequest& request, TransferSink& sink);

    struct Handle;

private:
    std::unique_ptr<Handle> handle_;
};

}  // namespace vintrel
