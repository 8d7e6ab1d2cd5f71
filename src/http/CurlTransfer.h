// One HTTP/1.1 exchange on libcurl's easy interface, for the HTTP request component. Only
// http and https are ever requested (first address and every redirect); no proxy is used
// unless one is named; a body or header block past its limit fails the exchange. The libcurl
// handle stays inside CurlTransfer.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vintrel/http/RequestFailure.h"

struct curl_slist;

namespace vintrel {

// A larger response body fails the exchange like a broken connection instead of exhausting
// memory; the download stops there.
inline constexpr int64_t max_response_body_bytes = int64_t{64} << 20;
// The same for the response's header lines: a server that never ends its header block.
inline constexpr int64_t max_response_header_bytes = int64_t{1} << 20;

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

// Everything on the wire is bytes here: the component has already encoded its texts.
struct TransferRequest {
    std::string method;  // a valid token (see is_http_token)
    std::string url;     // passed is_requestable_url
    // Sent in this order after the Host line, each "Name: value" or "Name;" for an empty
    // value; libcurl adds nothing else except Content-Length for a body.
    std::vector<std::string> header_lines;
    std::optional<std::string> body;  // ignored for GET and HEAD
    TransferTimeouts timeouts;
    // At most 10, and from an https address only to https ones: a downgrade fails the exchange
    // with RequestFailure::insecure_redirect.
    bool follow_redirects = true;
    bool verify_peer = true;   // certificate chain, dates and usage
    bool verify_host = true;   // certificate names the host
    std::string proxy;         // empty: direct
    std::string proxy_bypass;  // comma-separated hosts that skip the proxy
    std::optional<TransferCredentials> proxy_credentials;
    std::optional<TransferCredentials> server_credentials;
};

struct TransferResponse {
    int32_t status = 0;
    // The final response's header lines, its status line left out, each ended by "\r\n".
    std::string header_block;
    std::string body;
    // The address the final response came from, after the redirects that were followed.
    std::string final_url;
};

// An http or https address (scheme in any letter case) that libcurl parses, holding no
// control character or space. Nothing is guessed: an address without a scheme fails.
[[nodiscard]] bool is_requestable_url(std::string_view url);
// A method or header name: one or more token characters (letters, digits, !#$%&'*+-.^_`|~).
[[nodiscard]] bool is_http_token(std::string_view text);
// Whether a text holds CR, LF or NUL, which would split a header or request line.
[[nodiscard]] bool has_line_break_or_nul(std::string_view text);

// One libcurl handle, reused by every exchange of one request object, so the cookies the
// handle keeps itself carry over between them (and no further). Connections, TLS sessions and
// DNS answers are the process's kept ones (ShareLease.h): a connection the server has closed
// meanwhile is replaced by a new one, and a request whose bytes went out on a kept connection
// that then died without an answer fails rather than being sent a second time.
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
    // sent. The request carries no Accept-Encoding line unless the caller gave one. Cookie lines of
    // the request go out as one line together with the cookies the handle keeps. Cookies that
    // arrive over https are kept as secure ones, so they never go out over plain http.
    [[nodiscard]] std::optional<TransferResponse> perform(const TransferRequest& request);
    // Why the last perform gave nothing; RequestFailure::none after a response.
    [[nodiscard]] RequestFailure last_failure() const;

private:
    // The first GET of the object, on a connection opened early to its origin; nullopt when
    // none was there.
    std::optional<std::optional<TransferResponse>> perform_early(const TransferRequest& request,
                                                                 curl_slist* headers);

    struct Handle;
    std::unique_ptr<Handle> handle_;
};

}  // namespace vintrel
