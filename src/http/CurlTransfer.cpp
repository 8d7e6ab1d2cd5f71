// libcurl easy-interface exchange: options, header and body collection or streaming, the idle
// watchdog, interruption.
#include "vintrel/http/Transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "AddressCheck.h"
#include "ContentCoding.h"
#include "ExchangeCookies.h"

#include "ExchangeReporting.h"

#include "ParkedConnection.h"
#include "ShareLease.h"
#include "vintrel/http/HeaderBlock.h"
#include "vintrel/http/WebRequest.h"
#include "vintrel/text/AsciiText.h"
#include "vintrel/text/CodePage.h"
#include "vintrel/text/PercentEncoding.h"

namespace vintrel {

namespace {

using Clock = std::chrono::steady_clock;

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// What one exchange collects, reached from the callbacks.
struct Exchange {
    std::string header_block;
    std::string body;
    int32_t status = 0;  // of the response whose lines are arriving
    // Streaming: the body goes to the sink once the final response's head has been given.
    TransferSink* sink = nullptr;
    bool follow_redirects = true;
    bool head_given = false;
    bool refused = false;  // the sink stopped the transfer
    uint64_t sink_bytes = 0;
    const std::atomic<bool>* interrupt = nullptr;
    bool interrupted = false;
    bool over_limit = false;
    // The last response's header block reached its empty line. libcurl 7.88 reports success
    // for a connection that closes inside the header block.
    bool head_complete = false;
    // The idle watchdog: armed once a connection stands, fed by every byte either way.
    bool connected = false;
    CURL* curl = nullptr;               // the handle, for what it tells the callbacks
    const ShareLease* lease = nullptr;  // where the connection's socket is found
    // A kept connection is checked once more just before the request goes out on it: bytes
    // waiting on an idle HTTP/1.1 connection can only be the server's goodbye (a TLS
    // close_notify, the end of the stream), which libcurl 7.88 does not take for one. The
    // exchange then starts again on a new connection, nothing of it having been sent.
    bool check_kept_connection = true;
    bool kept_connection_closed = false;
    bool resend_refused = false;  // the connection died under the request: not sent again
    // A request goes out again (libcurl's retry on a fresh connection when a kept one died)
    // only if none of its bytes were handed to the dead one: once they were, the server may
    // have acted on them.
    int connections_used = 0;
    // A status line arrived since the last connection was taken (a reset before that is a
    // failure to connect).
    bool answered = false;
    curl_off_t request_bytes = 0;
    Clock::time_point last_activity = Clock::now();
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    int32_t send_idle_ms = 0;
    int32_t receive_idle_ms = 0;
    AddressCheck address_check;
};

// The code of a status line "HTTP/x.y NNN ...", 0 when it has none.
int32_t status_of(std::string_view line) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) {
        return 0;
    }
    int32_t code = 0;
    for (const char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        code = code * 10 + (c - '0');
    }
    return code;
}

// Whether the header block just ended is the one the transfer ends on: not an interim (1xx)
// response, nor a redirect that libcurl is about to follow.
bool is_final_head(const Exchange& exchange) {
    if (exchange.status >= 100 && exchange.status < 200) {
        return false;
    }
    const bool redirect = exchange.status >= 300 && exchange.status < 400;
    return !(exchange.follow_redirects && redirect &&
             find_header(exchange.header_block, "Location").has_value());
}

bool give_head(Exchange& exchange) {
    TransferHead head;
    head.status = exchange.status;
    head.header_block = exchange.header_block;
    const char* url = nullptr;
    curl_easy_getinfo(exchange.curl, CURLINFO_EFFECTIVE_URL, &url);
    head.url = url ? url : "";
    exchange.head_given = true;
    if (!exchange.sink->accept_head(head)) {
        exchange.refused = true;
        return false;
    }
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    const size_t length = size * count;
    exchange.last_activity = Clock::now();
    exchange.answered = true;
    std::string_view line(data, length);
    // Every response of a redirect chain (and any "100 Continue") starts with its status
    // line: only the last response's lines are kept.
    if (line.starts_with("HTTP/")) {
        exchange.answered = true;
        exchange.header_block.clear();
        exchange.body.clear();
        exchange.head_complete = false;
        exchange.status = status_of(line);
        return length;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        exchange.head_complete = true;
        if (exchange.sink && !exchange.head_given && is_final_head(exchange)) {
            return give_head(exchange) ? length : 0;
        }
        return length;
    }
    // Trailer lines after a streamed body are not part of its head.
    if (exchange.head_given) {
        return length;
    }
    if (static_cast<int64_t>(exchange.header_block.size() + line.size() + 2) >
        max_response_header_bytes) {
        exchange.over_limit = true;
        return 0;
    }
    exchange.header_block.append(line).append("\r\n");
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    const size_t length = size * count;
    exchange.last_activity = Clock::now();
    if (exchange.sink) {
        // Only the final response's body is the caller's (libcurl skips a redirect's own).
        if (!exchange.head_given) {
            return length;
        }
        if (!exchange.sink->accept_body(std::string_view(data, length))) {
            exchange.refused = true;
            return 0;
        }
        exchange.sink_bytes += length;
        return length;
    }
    // A response without Content-Length is only stopped here.
    if (static_cast<int64_t>(exchange.body.size() + length) > max_response_body_bytes) {
        exchange.over_limit = true;
        return 0;
    }
    exchange.body.append(data, length);
    return length;
}

int on_connected(void* context, char* primary_ip, char* local_address, int, int local_port) {
    auto& exchange = *static_cast<Exchange*>(context);
    const char* current_url = nullptr;
    curl_easy_getinfo(exchange.curl, CURLINFO_EFFECTIVE_URL, &current_url);
    if (!request_allowed(exchange.address_check, primary_ip, current_url)) {
        return CURL_PREREQFUNC_ABORT;
    }
    curl_off_t request_bytes = 0;
    curl_easy_getinfo(exchange.curl, CURLINFO_REQUEST_SIZE, &request_bytes);
    const bool resending = exchange.connections_used > 0 && !exchange.answered &&
                           request_bytes > exchange.request_bytes;
    ++exchange.connections_used;
    exchange.answered = false;
    exchange.request_bytes = request_bytes;
    if (resending) {
        exchange.resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (exchange.check_kept_connection) {
        exchange.check_kept_connection = false;
        long new_connections = 0;
        curl_easy_getinfo(exchange.curl, CURLINFO_NUM_CONNECTS, &new_connections);
        if (new_connections == 0 && exchange.lease->closed_while_idle(local_address, local_port)) {
            exchange.kept_connection_closed = true;
            return CURL_PREREQFUNC_ABORT;
        }
    }
    exchange.connected = true;
    exchange.last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl has one time-out for resolve, TCP and TLS together and none per read or write, so a
// stalled exchange is ended here: no byte moving for the send time-out while the body goes
// out, or for the receive time-out afterwards. Called about once a second when idle.
int on_progress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t upload_total,
                curl_off_t uploaded) {
    auto& exchange = *static_cast<Exchange*>(context);
    if (exchange.interrupt && exchange.interrupt->load(std::memory_order_relaxed)) {
        exchange.interrupted = true;
        return 1;
    }
    const Clock::time_point now = Clock::now();
    if (downloaded != exchange.downloaded || uploaded != exchange.uploaded) {
        exchange.downloaded = downloaded;
        exchange.uploaded = uploaded;
        exchange.last_activity = now;
    }
    if (exchange.sink && exchange.head_given) {
        exchange.sink->progressed(exchange.sink_bytes);
    }
    if (!exchange.connected) {
        return 0;
    }
    const bool sending = upload_total > 0 && uploaded < upload_total;
    const int32_t limit = sending ? exchange.send_idle_ms : exchange.receive_idle_ms;
    if (limit <= 0) {
        return 0;
    }
    return now - exchange.last_activity > std::chrono::milliseconds(limit) ? 1 : 0;
}

// Idle connections one share keeps (libcurl closes the oldest beyond it): the share host, the
// service and the file server, with room for redirects.
constexpr long kept_connections_per_share = 8;

// libcurl's receive buffer for a streamed body: big enough that a plain connection is read in
// few calls.
constexpr long streamed_receive_buffer_bytes = 256 * 1024;

// Bytes a second below which a transfer counts as trickling (see CURLOPT_LOW_SPEED_LIMIT).
constexpr long trickle_bytes_per_second = 256;

// The connect phase covers name resolution as well, so both budgets apply to it.
long connect_timeout_ms(const TransferTimeouts& timeouts) {
    if (timeouts.connect_ms <= 0) {
        return 0;
    }
    const int64_t total = int64_t{timeouts.connect_ms} + std::max(timeouts.resolve_ms, 0);
    return static_cast<long>(std::min<int64_t>(total, INT32_MAX));
}

HeaderList build_header_list(const TransferRequest& request) {
    curl_slist* list = nullptr;
    auto append = [&list](const char* line) {
        if (curl_slist* longer = curl_slist_append(list, line)) {
            list = longer;
            return true;
        }
        return false;
    };
    bool complete = true;
    for (const std::string& line : request.header_lines) {
        // Cookie lines go out through CURLOPT_COOKIE, joined with the handle's own cookies; a
        // range asked for by the request replaces any the lines name.
        const bool range_line = starts_with_ignoring_case(line, "Range:") ||
                                starts_with_ignoring_case(line, "If-Range:");
        if (!is_cookie_line(line) && !(request.range && range_line)) {
            complete &= append(line.c_str());
        }
    }
    if (request.range) {
        std::string line = "Range: bytes=" + std::to_string(request.range->first) + "-";
        if (request.range->last) {
            line += std::to_string(*request.range->last);
        }
        complete &= append(line.c_str());
        if (!request.if_range.empty()) {
            complete &= append(("If-Range: " + request.if_range).c_str());
        }
    }
    // An empty "Name:" entry is not sent; it only keeps libcurl from adding its own line, so
    // that nothing goes out that the caller did not ask for.
    for (const char* own : {"Accept:", "Expect:", "Content-Type:"}) {
        complete &= append(own);
    }
    HeaderList owned(list);
    if (!complete) {
        return {};
    }
    return owned;
}

// What the exchange watch is told; read before the handle is reset.
ExchangeRecord exchange_record(CURL* curl, const TransferRequest& request, CURLcode result,
                               long status, const Exchange& exchange) {
    ExchangeRecord record;
    record.method = request.method;
    record.url = request.url;
    record.status = result == CURLE_OK ? static_cast<int32_t>(status) : 0;
    record.body_bytes =
        static_cast<int64_t>(exchange.sink ? exchange.sink_bytes : exchange.body.size());
    curl_off_t microseconds = 0;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &microseconds);
    record.milliseconds = static_cast<int64_t>(microseconds / 1000);
    // A connection that libcurl did not have to open was kept from an earlier exchange.
    long new_connections = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &new_connections);
    if (new_connections > 0) {
        record.connection = ConnectionUse::new_connection;
    } else if (exchange.connected) {
        record.connection = ConnectionUse::reused;
    }
    if (exchange.interrupted) {
        record.failure = "interrupted";
    } else if (exchange.refused) {
        record.failure = "stopped by its receiver";
    } else if (result != CURLE_OK) {
        record.failure = curl_easy_strerror(result);
    } else if (exchange.over_limit) {
        record.failure = "response over its size limit";
    } else if (!exchange.head_complete) {
        record.failure = "response cut short";
    }
    return record;
}

// The options of one exchange that a transfer already connected can still take: everything
// but the address, the share and the pre-request callback.
bool set_exchange_options(CURL* curl, const TransferRequest& request, Exchange& exchange,
                          curl_slist* headers, const std::string& cookie_values) {
    bool set = true;
    auto option = [&set, curl](CURLoption id, auto value) {
        set &= curl_easy_setopt(curl, id, value) == CURLE_OK;
    };
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    // What the platform component does by default: an https exchange never goes on in clear.
    const bool secure_exchange = starts_with_ignoring_case(request.url, "https://");
    option(CURLOPT_REDIR_PROTOCOLS_STR, secure_exchange ? "https" : "http,https");
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    option(CURLOPT_MAXREDIRS, static_cast<long>(std::max(request.redirects_left, 0)));
    option(CURLOPT_SSL_VERIFYPEER, request.verify_peer ? 1L : 0L);
    option(CURLOPT_SSL_VERIFYHOST, request.verify_host ? 2L : 0L);
    // An empty proxy also keeps libcurl from reading proxies from the environment.
    option(CURLOPT_PROXY, request.proxy.c_str());
    // Likewise an empty bypass list keeps NO_PROXY from the environment from bypassing a named
    // proxy.
    option(CURLOPT_NOPROXY, request.proxy_bypass.c_str());
    if (request.proxy_credentials) {
        option(CURLOPT_PROXYUSERNAME, request.proxy_credentials->user.c_str());
        option(CURLOPT_PROXYPASSWORD, request.proxy_credentials->password.c_str());
        option(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    }
    if (request.server_credentials) {
        option(CURLOPT_USERNAME, request.server_credentials->user.c_str());
        option(CURLOPT_PASSWORD, request.server_credentials->password.c_str());
        option(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    }
    if (!cookie_values.empty()) {
        option(CURLOPT_COOKIE, cookie_values.c_str());
    }
    option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    option(CURLOPT_HTTPHEADER, headers);
    // The body comes as sent; decode_body undoes gzip and deflate afterwards.
    option(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    option(CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms(request.timeouts));
    // A server that trickles keeps the idle watch quiet for ever; an exchange whose bytes move
    // slower than a trickle's floor for a whole receive time-out is ended like a stalled one.
    if (request.timeouts.receive_ms > 0) {
        option(CURLOPT_LOW_SPEED_LIMIT, trickle_bytes_per_second);
        const int64_t seconds = (int64_t{request.timeouts.receive_ms} + 999) / 1000;
        option(CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
    }
    if (exchange.sink) {
        // A streamed body is usually large: fewer, bigger pieces cost less on the way to disk.
        option(CURLOPT_BUFFERSIZE, streamed_receive_buffer_bytes);
    } else {
        option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_response_body_bytes));
    }
    option(CURLOPT_HEADERFUNCTION, &on_header);
    option(CURLOPT_HEADERDATA, &exchange);
    option(CURLOPT_WRITEFUNCTION, &on_body);
    option(CURLOPT_WRITEDATA, &exchange);
    option(CURLOPT_XFERINFOFUNCTION, &on_progress);
    option(CURLOPT_XFERINFODATA, &exchange);
    option(CURLOPT_NOPROGRESS, 0L);

    // The body goes out whatever the method, GET included, as the component was given it; an
    // empty one only with POST, as "Content-Length: 0". HEAD is the exception: its answer
    // announces a body it does not carry, which libcurl reads right only for a request it sends
    // as HEAD itself, and that request carries no body (content in a HEAD has no meaning).
    const std::string& method = request.method;
    const bool with_body =
        request.body && method != "HEAD" && (!request.body->empty() || method == "POST");
    if (method == "HEAD") {
        option(CURLOPT_NOBODY, 1L);
    } else if (method == "GET") {
        option(CURLOPT_HTTPGET, 1L);
    }
    if (with_body || method == "POST") {
        // Without CURLOPT_CUSTOMREQUEST a POST turns into a GET on a 301, 302 or 303, as in a
        // browser.
        const std::string_view body = request.body ? std::string_view(*request.body) : "";
        option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        option(CURLOPT_POSTFIELDS, body.data());
    }
    // A body makes libcurl send a POST: any other method is named.
    if (method != "POST" && (with_body || (method != "GET" && method != "HEAD"))) {
        option(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return set;
}

// Only a plain GET that ignores certificate errors, as the early connection does, goes out on
// one: nothing about the connection differs from one the request would have opened itself.
bool takes_early_connection(const TransferRequest& request) {
    return request.method == "GET" && !request.range && (!request.body || request.body->empty()) &&
           request.proxy.empty() && !request.proxy_credentials && !request.server_credentials &&
           !request.verify_peer && !request.verify_host;
}

// The request line's target of an address: its path and query, "/" when it has no path.
std::string request_target(std::string_view url) {
    const size_t scheme_end = url.find("://");
    const size_t start =
        url.find_first_of("/?#", scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
    std::string_view rest = start == std::string_view::npos ? "" : url.substr(start);
    rest = rest.substr(0, rest.find('#'));
    std::string target;
    target.reserve(rest.size() + 1);
    if (rest.empty() || rest.front() != '/') {
        target.push_back('/');
    }
    target.append(rest);
    return target;
}

}  // namespace

bool has_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_http_token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool is_requestable_url(std::string_view url) {
    if (!starts_with_ignoring_case(url, "http://") && !starts_with_ignoring_case(url, "https://")) {
        return false;
    }
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7F;
        })) {
        return false;
    }
    initialise_curl_once();
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed) {
        return false;
    }
    const std::string copy(url);
    return curl_url_set(parsed.get(), CURLUPART_URL, copy.c_str(), 0) == CURLUE_OK;
}

std::string address_for_request(std::string_view url) {
    return percent_encode(url, PercentRule::request_address);
}

void apply_request_settings(TransferRequest& request, const RequestSettings& settings) {
    const int32_t milliseconds = timeout_milliseconds(settings.timeout_seconds);
    request.timeouts = {milliseconds, milliseconds, milliseconds, milliseconds};
    request.verify_peer = false;
    request.verify_host = false;
    request.proxy.clear();
    request.proxy_credentials.reset();
    request.reach = settings.reach;
    if (!settings.proxy_address.empty()) {
        request.proxy = text_to_utf8(settings.proxy_address);
        if (!settings.proxy_user.empty()) {
            request.proxy_credentials = TransferCredentials{text_to_utf8(settings.proxy_user),
                                                            text_to_utf8(settings.proxy_password)};
        }
    }
}

namespace {

// Digits only, without sign or blanks, and no larger than 64 bits can hold.
std::optional<uint64_t> parse_count(std::string_view digits) {
    if (digits.empty() || digits.size() > 19) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
    value = trim_blanks(value);
    if (!starts_with_ignoring_case(value, "bytes ")) {
        return std::nullopt;
    }
    value = trim_blanks(value.substr(6));
    const size_t slash = value.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view span = value.substr(0, slash);
    const std::string_view total = value.substr(slash + 1);
    ContentRange range;
    if (total != "*") {
        range.total = parse_count(total);
        if (!range.total) {
            return std::nullopt;
        }
    }
    if (span == "*") {
        return range.total ? std::optional<ContentRange>(range) : std::nullopt;
    }
    const size_t dash = span.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    range.first = parse_count(span.substr(0, dash));
    range.last = parse_count(span.substr(dash + 1));
    if (!range.first || !range.last || *range.last < *range.first ||
        (range.total && *range.last >= *range.total)) {
        return std::nullopt;
    }
    return range;
}

std::optional<std::string_view> TransferHead::header(std::string_view name) const {
    return find_header(header_block, name);
}

bool TransferHead::serves_range(const ByteRange& range) const {
    if (status != 206) {
        return false;
    }
    const std::optional<std::string_view> value = header("Content-Range");
    const std::optional<ContentRange> served = value ? parse_content_range(*value) : std::nullopt;
    if (!served || served->first != range.first) {
        return false;
    }
    if (range.last) {
        return served->last == range.last;
    }
    // To the end: the range must reach the last byte when the size is known.
    return !served->total || *served->last + 1 == *served->total;
}

namespace {

bool is_https(std::string_view url) {
    return starts_with_ignoring_case(url, "https://");
}

RequestFailure failure_of(CURLcode result, const Exchange& exchange, bool downgraded) {
    if (exchange.address_check.refused) {
        return RequestFailure::refused_address;
    }
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return RequestFailure::name_not_resolved;
        case CURLE_COULDNT_CONNECT:
            return RequestFailure::cannot_connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return RequestFailure::tls_failure;
        case CURLE_OPERATION_TIMEDOUT:
            return RequestFailure::timed_out;
        case CURLE_ABORTED_BY_CALLBACK:
            // Either the connection was reset under the request before any answer, or the
            // idle watchdog ended it.
            return exchange.resend_refused ? RequestFailure::cannot_connect
                                           : RequestFailure::timed_out;
        case CURLE_TOO_MANY_REDIRECTS:
            return RequestFailure::too_many_redirects;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return downgraded ? RequestFailure::insecure_redirect : RequestFailure::transfer_failed;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return exchange.answered ? RequestFailure::transfer_failed
                                     : RequestFailure::cannot_connect;
        default:
            return RequestFailure::transfer_failed;
    }
}

}  // namespace

namespace {

// Plain words for a failed exchange; the first address was checked, so an address of another
// scheme can only have come from a redirect.
std::string failure_detail(CURLcode result, bool downgraded) {
    if (result == CURLE_TOO_MANY_REDIRECTS) {
        return "too many redirects";
    }
    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
        return downgraded ? "a redirect from https to http, not followed"
                          : "a redirect to an address that is not http or https";
    }
    return curl_easy_strerror(result);
}

}  // namespace

// What one run of an exchange ended with, before it is turned into a response or an outcome.
struct ExchangeEnd {
    CURLcode result = CURLE_OK;
    long status = 0;
    bool downgraded = false;  // a redirect from https to http was refused
    std::string final_url;    // the address of the last response, after redirects
};

struct CurlSession::Handle {
    CURL* curl = nullptr;
    bool cookie_store_started = false;
    RequestFailure last_failure = RequestFailure::none;
    ~Handle() {
        if (curl) {
            curl_easy_cleanup(curl);
        }
    }

    // Runs the exchange on the handle; false when it could not be set up (nothing was sent).
    bool run(const TransferRequest& request, Exchange& exchange, ExchangeEnd& end);
    // The first GET of the session, on a connection opened early to its origin; nullopt when
    // none was there.
    std::optional<std::optional<TransferResponse>> perform_early(CurlSession& session,
                                                                 const TransferRequest& request,
                                                                 curl_slist* headers);
};

CurlSession::CurlSession() : handle_(std::make_unique<Handle>()) {
    initialise_curl_once();
    handle_->curl = curl_easy_init();
}

CurlSession::~CurlSession() = default;

bool CurlSession::Handle::run(const TransferRequest& request, Exchange& exchange,
                              ExchangeEnd& end) {
    HeaderList headers = build_header_list(request);
    if (!headers) {
        return false;
    }
    const std::string cookie_values = joined_cookie_values(request);
    const bool secure_exchange = is_https(request.url);

    // Options of an earlier exchange go; connections and the cookie store stay.
    curl_easy_reset(curl);
    exchange.curl = curl;
    exchange.send_idle_ms = request.timeouts.send_ms;
    exchange.receive_idle_ms = request.timeouts.receive_ms;
    exchange.follow_redirects = request.follow_redirects;
    exchange.interrupt = request.interrupt;
    exchange.address_check = {.reach = request.reach, .through_proxy = !request.proxy.empty()};

    bool set = true;
    auto option = [&set, this](CURLoption id, auto value) {
        set &= curl_easy_setopt(curl, id, value) == CURLE_OK;
    };
    // Connections, TLS sessions and DNS answers come from the process's kept ones; the cookie
    // store stays this handle's own.
    ShareLease lease(request.url);
    if (void* share = lease.share()) {
        option(CURLOPT_SHARE, static_cast<CURLSH*>(share));
        lease.track_sockets(curl);
    }
    exchange.lease = &lease;
    option(CURLOPT_MAXCONNECTS, kept_connections_per_share);
    option(CURLOPT_URL, request.url.c_str());
    // The handle keeps the cookies that responses set and sends them on later requests of the
    // same session (a redirect chain, a reused object), as a browser session does. Handing the
    // store a line without a cookie starts it; the store outlives curl_easy_reset. (libcurl
    // 7.88 leaks the file list of CURLOPT_COOKIEFILE "" on every reset, so not that way.)
    if (!cookie_store_started) {
        option(CURLOPT_COOKIELIST, "Set-Cookie:");
        cookie_store_started = true;
    }
    option(CURLOPT_PREREQFUNCTION, &on_connected);
    option(CURLOPT_PREREQDATA, &exchange);
    set = set && install_address_check(curl, exchange.address_check);
    set = set && set_exchange_options(curl, request, exchange, headers.get(), cookie_values);
    if (!set) {
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_SHARE, nullptr);
        return false;
    }

    const std::set<std::string> cookies_before =
        secure_exchange ? cookie_lines(curl) : std::set<std::string>{};
    const std::vector<std::string> withheld =
        secure_exchange ? std::vector<std::string>{} : withhold_secure_cookies(curl);
    end.result = curl_easy_perform(curl);
    if (end.result == CURLE_ABORTED_BY_CALLBACK && exchange.kept_connection_closed) {
        // libcurl closed that connection; the next one is new.
        exchange.kept_connection_closed = false;
        exchange.connections_used = 0;
        exchange.request_bytes = 0;
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        end.result = curl_easy_perform(curl);
    }
    restore_cookies(curl, withheld);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &end.status);
    if (exchange_observed()) {
        report_exchange(exchange_record(curl, request, end.result, end.status, exchange));
    }
    // A refused redirect leaves the address it would have gone to as the effective one.
    const char* effective_url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);
    if (effective_url) {
        lease.served(effective_url);
    }
    end.final_url = effective_url ? effective_url : request.url;
    end.downgraded =
        secure_exchange && effective_url && starts_with_ignoring_case(effective_url, "http://");
    if (secure_exchange) {
        keep_as_secure(curl, cookies_before);
    }
    // Nothing of this exchange's options may outlive the buffers they point into, and the
    // handle lets go of the share before the lease hands it on.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_SHARE, nullptr);
    return true;
}

namespace {

// The request with its address in the form that goes on the wire.
std::optional<TransferRequest> encoded_request(const TransferRequest& request) {
    // A line break or NUL in an address is refused rather than encoded: it can only be an
    // attempt to split the request.
    if (!is_http_token(request.method) || has_line_break_or_nul(request.url) ||
        has_line_break_or_nul(request.if_range) ||
        std::any_of(request.header_lines.begin(), request.header_lines.end(),
                    [](const std::string& line) { return has_line_break_or_nul(line); })) {
        return std::nullopt;
    }
    TransferRequest encoded = request;
    encoded.url = address_for_request(request.url);
    if (!is_requestable_url(encoded.url)) {
        return std::nullopt;
    }
    return encoded;
}

}  // namespace

std::optional<TransferResponse> CurlSession::perform(const TransferRequest& given) {
    handle_->last_failure = RequestFailure::not_requestable;
    const std::optional<TransferRequest> encoded = encoded_request(given);
    if (!handle_->curl || !encoded) {
        return std::nullopt;
    }
    const TransferRequest& request = *encoded;
    handle_->last_failure = RequestFailure::transfer_failed;

    if (!handle_->cookie_store_started && takes_early_connection(request)) {
        HeaderList headers = build_header_list(request);
        if (!headers) {
            return std::nullopt;
        }
        if (std::optional<std::optional<TransferResponse>> early =
                handle_->perform_early(*this, request, headers.get())) {
            return *early;
        }
    }

    Exchange exchange;
    ExchangeEnd end;
    if (!handle_->run(request, exchange, end)) {
        return std::nullopt;
    }
    if (end.result != CURLE_OK) {
        handle_->last_failure = failure_of(end.result, exchange, end.downgraded);
        return std::nullopt;
    }
    if (exchange.over_limit || !exchange.head_complete || end.status == 0) {
        handle_->last_failure =
            exchange.answered ? RequestFailure::transfer_failed : RequestFailure::cannot_connect;
        return std::nullopt;
    }
    if (!decode_body(exchange.header_block, exchange.body)) {
        handle_->last_failure = RequestFailure::transfer_failed;
        return std::nullopt;
    }
    handle_->last_failure = RequestFailure::none;

    TransferResponse response;
    response.status = static_cast<int32_t>(end.status);
    response.header_block = std::move(exchange.header_block);
    response.body = std::move(exchange.body);
    response.final_url = std::move(end.final_url);
    return response;
}

StreamOutcome CurlSession::stream(const TransferRequest& given, TransferSink& sink) {
    StreamOutcome outcome;
    handle_->last_failure = RequestFailure::not_requestable;
    outcome.failure = RequestFailure::not_requestable;
    const std::optional<TransferRequest> encoded = encoded_request(given);
    if (!handle_->curl || !encoded) {
        return outcome;
    }
    Exchange exchange;
    exchange.sink = &sink;
    ExchangeEnd end;
    if (!handle_->run(*encoded, exchange, end)) {
        handle_->last_failure = outcome.failure = RequestFailure::transfer_failed;
        return outcome;
    }
    outcome.head_seen = exchange.head_given;
    outcome.body_bytes = exchange.sink_bytes;
    if (exchange.interrupted) {
        outcome.end = StreamEnd::interrupted;
    } else if (exchange.refused) {
        outcome.end = StreamEnd::refused;
    } else if (end.result == CURLE_OK && exchange.head_given && !exchange.over_limit) {
        outcome.end = StreamEnd::complete;
    }
    if (outcome.end != StreamEnd::failed) {
        handle_->last_failure = outcome.failure = RequestFailure::none;
        return outcome;
    }
    if (end.result != CURLE_OK) {
        outcome.failure = failure_of(end.result, exchange, end.downgraded);
        outcome.detail = failure_detail(end.result, end.downgraded);
    } else {
        outcome.failure =
            exchange.answered ? RequestFailure::transfer_failed : RequestFailure::cannot_connect;
        outcome.detail =
            exchange.over_limit ? "response over its size limit" : "response cut short";
    }
    handle_->last_failure = outcome.failure;
    return outcome;
}

RequestFailure CurlSession::last_failure() const {
    return handle_->last_failure;
}

std::optional<std::optional<TransferResponse>> CurlSession::Handle::perform_early(
    CurlSession& session, const TransferRequest& request, curl_slist* headers) {
    Exchange exchange;
    exchange.send_idle_ms = request.timeouts.send_ms;
    exchange.receive_idle_ms = request.timeouts.receive_ms;
    const std::string target = request_target(request.url);
    const std::string cookie_values = joined_cookie_values(request);
    // Runs on the early connection's thread while this one waits for the outcome.
    const std::function<bool(void*)> configure = [&](void* parked) {
        CURL* early = static_cast<CURL*>(parked);
        TransferRequest here = request;
        here.follow_redirects = false;  // the target set below would be asked again
        bool set = set_exchange_options(early, here, exchange, headers, cookie_values) &&
                   curl_easy_setopt(early, CURLOPT_REQUEST_TARGET, target.c_str()) == CURLE_OK &&
                   curl_easy_setopt(early, CURLOPT_COOKIELIST, "Set-Cookie:") == CURLE_OK;
        exchange.connected = true;
        exchange.last_activity = Clock::now();
        return set;
    };
    const auto started = Clock::now();
    const std::optional<ParkedOutcome> outcome = send_on_parked_connection(
        origin_of(request.url, LetterCase::as_written), request.reach, configure);
    if (!outcome) {
        return std::nullopt;
    }
    if (exchange_observed()) {
        ExchangeRecord record;
        record.method = request.method;
        record.url = request.url;
        record.status = outcome->result == CURLE_OK ? static_cast<int32_t>(outcome->status) : 0;
        record.body_bytes = static_cast<int64_t>(exchange.body.size());
        record.milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        record.connection = ConnectionUse::new_connection;  // opened early, for this exchange
        if (outcome->result != CURLE_OK) {
            record.failure = curl_easy_strerror(static_cast<CURLcode>(outcome->result));
        }
        report_exchange(record);
    }
    // The session's cookie store starts with what the response set, as it would have here.
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "Set-Cookie:");
    cookie_store_started = true;
    for (const std::string& line : outcome->cookies) {
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    }
    if (is_https(request.url)) {
        keep_as_secure(curl, {});
    }
    if (outcome->result != CURLE_OK) {
        last_failure = failure_of(static_cast<CURLcode>(outcome->result), exchange, false);
        return std::optional<TransferResponse>();
    }
    if (exchange.over_limit || !exchange.head_complete || outcome->status == 0) {
        last_failure =
            exchange.answered ? RequestFailure::transfer_failed : RequestFailure::cannot_connect;
        return std::optional<TransferResponse>();
    }
    const long status = outcome->status;
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (request.follow_redirects && redirect && !outcome->redirect_url.empty()) {
        // The rules of the redirects libcurl follows: never from https to plain http, and this
        // one counts against the limit.
        if (is_https(request.url) && !is_https(outcome->redirect_url)) {
            last_failure = RequestFailure::insecure_redirect;
            return std::optional<TransferResponse>();
        }
        if (request.redirects_left <= 0) {
            last_failure = RequestFailure::too_many_redirects;
            return std::optional<TransferResponse>();
        }
        TransferRequest next = request;
        next.url = outcome->redirect_url;
        --next.redirects_left;
        return session.perform(next);
    }
    if (!decode_body(exchange.header_block, exchange.body)) {
        last_failure = RequestFailure::transfer_failed;
        return std::optional<TransferResponse>();
    }
    last_failure = RequestFailure::none;
    TransferResponse response;
    response.status = static_cast<int32_t>(status);
    response.header_block = std::move(exchange.header_block);
    response.body = std::move(exchange.body);
    response.final_url = request.url;
    return std::optional<TransferResponse>(std::move(response));
}

}  // namespace vintrel
