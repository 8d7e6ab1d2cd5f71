/*
 * Runs the service's HTTP side on libmicrohttpd's callbacks, which reach HttpService's private
 * members through ServiceCallbacks with `self` as the service. A request gets a PendingRequest on
 * its first callback and is handled once. It is answered at once, or its connection is suspended
 * until the resolution cache's worker fills in the answer and resumes it. Per-connection
 * ConnectionState records live in `connections_` under `mutex_`, shared with the watcher thread,
 * which shuts down slow, idle or excess sockets. stop() works in order: refuse new work, wait for
 * the cache and for every request under way, end the watcher, then stop the daemon.
 */
#include "HttpService.h"

#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "vintrel/http/HttpAddress.h"
#include "vintrel/resolver/AddressBytes.h"

namespace vintrel {

using Clock = std::chrono::steady_clock;

// One per open connection, made when the library reports it started and deleted when it closes;
// every field is read and written under `mutex_`.
struct HttpService::ConnectionState {
    int socket = -1;
    // Reset when the connection opens and when each request ends; the watcher cuts the connection
    // once this is older than `client_seconds`.
    Clock::time_point waiting_since;  // for its next request
    // While true, the watcher neither times the connection out nor sheds it, however long the
    // resolution takes.
    bool in_request = false;          // a whole request arrived and is not answered yet
    // Keeps the watcher from shutting the same socket twice; the record stays in `connections_`
    // until the library reports the close.
    bool cut = false;                 // shut down by the watcher, about to close
};

// Lives from the first callback of a request (stored in its request context) until on_request_done
// deletes it.
struct HttpService::PendingRequest {
    // Taken at the first callback, so reported elapsed times include any wait for a resolution.
    Clock::time_point start = Clock::now();
    // The metrics label: "resolve", "download", "healthz", "metrics", or "other" for any other
    // path.
    std::string endpoint;
    std::mutex mutex;  // between the event thread and the resolution's worker
    // The library calls on_request again after a resume; this keeps handle() to one run per
    // request.
    bool handled = false;
    // Tells the worker's waiter that it must resume the connection.
    bool suspended = false;
    // The answer is filled in and may be queued.
    bool ready = false;
    ServiceAnswer answer;
};

namespace {

// Connections beyond this share of the limit make the watcher shed the longest idle ones.
int64_t shedding_mark(int32_t max_connections) {
    // Ninety percent of the limit, at least 1, computed in 64 bits so the multiplication cannot
    // overflow: a limit of 4096 gives 4096 * 9 / 10 = 3686.
    return std::max<int64_t>(1, int64_t{max_connections} * 9 / 10);
}

int64_t milliseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The ConnectionState that on_connection stored as the socket context; null when the library gives
// no information.
HttpService::ConnectionState* state_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<HttpService::ConnectionState*>(info->socket_context) : nullptr;
}

}  // namespace

// Static functions handed to the C library; each `self` is the HttpService passed in start().
struct ServiceCallbacks {
    static MHD_Result on_request(void* self, MHD_Connection* connection, const char* url,
                                 const char* method, const char*, const char*,
                                 size_t* upload_data_size, void** request_context) {
        auto& service = *static_cast<HttpService*>(self);
        // The first call only announces the request; answering before the whole request is in
        // would cost the connection its keep-alive.
        if (!*request_context) {
            *request_context = new HttpService::PendingRequest;
            // Counted under `mutex_` because stop() waits for this count to reach zero.
            std::lock_guard lock(service.mutex_);
            ++service.requests_under_way_;
            if (HttpService::ConnectionState* state = state_of(connection)) {
                state->in_request = true;
            }
            return MHD_YES;
        }
        auto& request = *static_cast<HttpService::PendingRequest*>(*request_context);
        // Setting the size to zero tells the library the upload bytes were consumed, so a body is
        // skipped rather than buffered.
        if (*upload_data_size != 0) {
            *upload_data_size = 0;  // a body is never read
            return MHD_YES;
        }
        // Held across handle(), so a worker finishing at once must wait until `suspended` is set
        // and the connection suspended before it resumes it.
        std::lock_guard lock(request.mutex);
        if (!request.handled) {
            request.handled = true;
            service.handle(connection, url, method, request);
        }
        if (!request.ready) {
            return MHD_YES;  // suspended until the resolution ends
        }
        // MHD_NO makes the library close the connection when the answer cannot be queued.
        return service.send(connection, request) ? MHD_YES : MHD_NO;
    }

    // Called when a request ends, whether it was answered or cut off.
    static void on_request_done(void* self, MHD_Connection* connection, void** request_context,
                                MHD_RequestTerminationCode) {
        auto& service = *static_cast<HttpService*>(self);
        auto* request = static_cast<HttpService::PendingRequest*>(*request_context);
        *request_context = nullptr;
        // Nothing to release when no PendingRequest was made for this request.
        if (!request) {
            return;
        }
        {
            // The resolution's worker may still be leaving the request it resumed.
            std::lock_guard wait_for_worker(request->mutex);
        }
        // Deleted only after the worker has released the mutex, so it never unlocks freed memory.
        delete request;
        // Restarting `waiting_since` here makes the idle time-out count from the end of the last
        // request, not from the connection's start.
        std::lock_guard lock(service.mutex_);
        --service.requests_under_way_;
        if (HttpService::ConnectionState* state = state_of(connection)) {
            state->in_request = false;
            state->waiting_since = Clock::now();
        }
        // Wakes stop(), which waits for `requests_under_way_` to reach zero.
        service.changed_.notify_all();
    }

    // Tracks connections as they open and close; the same lock keeps the watcher's view of the set
    // consistent.
    static void on_connection(void* self, MHD_Connection* connection, void** socket_context,
                              MHD_ConnectionNotificationCode event) {
        auto& service = *static_cast<HttpService*>(self);
        std::lock_guard lock(service.mutex_);
        if (event == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            auto* state = new HttpService::ConnectionState;
            // -1 when the library gives no descriptor.
            state->socket = info ? info->connect_fd : -1;
            state->waiting_since = Clock::now();
            *socket_context = state;
            service.connections_.insert(state);
            // Passing the mark wakes the watcher at once rather than within its one-second poll:
            // with a limit of 4096, the 3687th open connection does.
            if (static_cast<int64_t>(service.connections_.size()) >
                shedding_mark(service.settings_.max_connections)) {
                service.changed_.notify_all();  // the watcher sheds idle ones now
            }
            return;
        }
        // The library closes the socket only after this, so the watcher, which shuts sockets
        // down under the same lock, never touches a number the system has handed on.
        auto* state = static_cast<HttpService::ConnectionState*>(*socket_context);
        *socket_context = nullptr;
        // Null when no state was recorded at the start.
        if (state) {
            service.connections_.erase(state);
            delete state;
        }
    }
};

// `rate_limiter_` and `cache_` read `settings_` after it is moved in; this holds because
// `settings_` is declared before them.
HttpService::HttpService(ServiceSettings settings, ResolutionCache::Resolve resolve)
    : settings_(std::move(settings)),
      rate_limiter_(settings_.rate),
      cache_(std::move(resolve), settings_.cache) {
    // Each outcome the cache reports is counted in the metrics, independent of how many requests
    // waited for it.
    cache_.on_resolved(
        [this](const ResolutionOutcome& outcome) { metrics_.count_outcome(outcome); });
}

// Runs the same stop(), which does nothing when the service was never started or is already
// stopped.
HttpService::~HttpService() {
    stop();
}

bool HttpService::start(std::string& error) {
    // The internal epoll thread is the single event thread, and suspend/resume must be allowed for
    // resolve() to suspend connections.
    unsigned int flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (settings_.listen.v6) {
        flags |= MHD_USE_IPv6;
    }
    // `client_seconds` also serves as the library's own connection time-out; the completion and
    // connection callbacks receive `this` as `self`.
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &ServiceCallbacks::on_request, this, MHD_OPTION_SOCK_ADDR,
        &settings_.listen.socket, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned int>(settings_.max_connections), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned int>(settings_.client_seconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        connection_memory_bytes, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_NOTIFY_COMPLETED,
        &ServiceCallbacks::on_request_done, this, MHD_OPTION_NOTIFY_CONNECTION,
        &ServiceCallbacks::on_connection, this, MHD_OPTION_END);
    // The daemon reports no reason of its own, so errno's text is given.
    if (!daemon_) {
        error = std::strerror(errno);
        return false;
    }
    // Started only after the daemon runs, so stop(), which returns early without a daemon, joins
    // only a running watcher.
    watcher_ = std::thread([this] { watch_connections(); });
    return true;
}

uint16_t HttpService::port() const {
    const MHD_DaemonInfo* info =
        daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    // 0 when not started or when the library gives no port.
    return info ? info->port : 0;
}

void HttpService::stop() {
    if (!daemon_) {
        return;
    }
    // Set first, so requests arriving from here on get 503 and "Connection: close".
    stopping_ = true;
    // Stops accepting; the library hands back the listening socket, which is closed here.
    const MHD_socket listener = MHD_quiesce_daemon(daemon_);
    if (listener != MHD_INVALID_SOCKET) {
        ::close(listener);
    }
    // Every suspended request is resumed with its answer before the library may stop.
    cache_.wait_until_idle();
    {
        std::unique_lock lock(mutex_);
        // Idle keep-alive connections do not hold this up; only requests already announced count.
        changed_.wait(lock, [this] { return requests_under_way_ == 0; });
        // Ends the watcher's loop; the notify wakes it now rather than at its next poll.
        watcher_done_ = true;
        changed_.notify_all();
    }
    // Joined before the daemon stops, so the watcher cannot shut down sockets during the library's
    // shutdown.
    watcher_.join();
    MHD_stop_daemon(daemon_);
    // A later stop(), such as the destructor's, then does nothing.
    daemon_ = nullptr;
}

void HttpService::handle(MHD_Connection* connection, const char* path, const char* method,
                         PendingRequest& request) {
    const std::string_view route = path;
    // Every answer filled in synchronously is ready; only resolve()'s suspending path clears this.
    request.ready = true;
    // Unknown paths share one label, keeping the metrics' label set to five values.
    request.endpoint =
        route == "/resolve" || route == "/download" || route == "/healthz" || route == "/metrics"
            ? std::string(route.substr(1))
            : "other";
    // The method is checked before the path, so POST to an unknown path gets 405, not 404.
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        request.answer = refusal(405, "only GET and HEAD are answered");
        return;
    }
    if (request.endpoint == "other") {
        request.answer = refusal(404, "no such endpoint: /resolve, /download, /healthz, /metrics");
        return;
    }
    // Placed after the 404 and 405 checks, so while stopping even /healthz gets 503.
    if (stopping_) {
        request.answer = refusal(503, "the service is stopping", 1);
        return;
    }
    if (request.endpoint == "healthz") {
        request.answer = {.status = 200,
                          .content_type = "application/json",
                          .body = "{\"ok\":true}\n",
                          .location = {},
                          .retry_after = 0};
        return;
    }
    if (request.endpoint == "metrics") {
        request.answer = {
            .status = 200,
            .content_type = "text/plain; version=0.0.4; charset=utf-8",
            .body = metrics_.exposition({.resolutions_in_flight = cache_.in_flight(),
                                         .connections =
                                             [this] {
                                                 std::lock_guard lock(mutex_);
                                                 return static_cast<int64_t>(connections_.size());
                                             }()}),
            .location = {},
            .retry_after = 0};
        return;
    }
    // /download answers with a redirect to the direct address, /resolve with JSON.
    resolve(connection, request,
            request.endpoint == "download" ? AnswerForm::redirect : AnswerForm::json);
}

void HttpService::resolve(MHD_Connection* connection, PendingRequest& request, AnswerForm form) {
    const MHD_ConnectionInfo* peer_info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::optional<IpAddress> peer =
        IpAddress::from_socket(peer_info ? peer_info->client_addr : nullptr);
    // Rate limiting applies only when the peer address is known and `rate` is positive;
    // X-Forwarded-For is read only through trusted proxies (client_of).
    if (peer && settings_.rate > 0) {
        const char* forwarded =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Forwarded-For");
        const IpAddress client =
            client_of(*peer, forwarded ? forwarded : "", settings_.trusted_proxies);
        // Default for Retry-After; admit() may replace it with its own wait.
        int32_t retry_after = 1;
        if (!rate_limiter_.admit(client_key(client), Clock::now(), retry_after)) {
            request.answer = refusal(429, "too many requests from this address", retry_after);
            return;
        }
    }

    const char* value = nullptr;
    size_t size = 0;
    // The length-aware lookup gives the decoded value's size, so a "%00" in the query remains
    // visible as a NUL byte for the check below.
    if (MHD_lookup_connection_value_n(connection, MHD_GET_ARGUMENT_KIND, "url", 3, &value, &size) !=
            MHD_YES ||
        !value || size == 0) {
        request.answer = refusal(400, "the query needs url=SHARE_ADDRESS");
        return;
    }
    if (size > max_share_address_bytes) {
        request.answer = refusal(400, "the share address is longer than " +
                                          std::to_string(max_share_address_bytes) + " bytes");
        return;
    }
    const std::string address(value, size);
    // A NUL byte inside the address is refused along with non-http(s) addresses.
    if (!is_http_address(address) || address.find('\0') != std::string::npos) {
        request.answer = refusal(400, "the share address must be an http or https address");
        return;
    }

    std::optional<ResolutionOutcome> cached;
    // The address is captured by copy; `request` by reference, which stays valid because
    // on_request_done locks its mutex before deleting it.
    const auto waiter = [this, connection, &request, address,
                         form](const ResolutionOutcome& outcome) {
        std::lock_guard lock(request.mutex);
        request.answer =
            resolution_answer(address, outcome, milliseconds_since(request.start), form);
        request.ready = true;
        // Resumes only a connection that was actually suspended.
        if (request.suspended) {
            MHD_resume_connection(connection);
        }
    };
    // A hit is answered now, busy is refused with 503, and joined or started requests wait for the
    // worker's waiter.
    switch (cache_.request(address, waiter, cached)) {
        case ResolutionCache::Admission::hit:
            metrics_.count_cache_hit();
            request.answer =
                resolution_answer(address, *cached, milliseconds_since(request.start), form);
            return;
        case ResolutionCache::Admission::busy:
            request.answer = refusal(503, "too many resolutions under way", 1);
            return;
        case ResolutionCache::Admission::joined:
        case ResolutionCache::Admission::started:
            // Cleared so on_request returns without sending; after the resume the library calls it
            // again and the answer is queued.
            request.ready = false;
            request.suspended = true;
            MHD_suspend_connection(connection);
            return;
    }
}

bool HttpService::send(MHD_Connection* connection, PendingRequest& request) {
    const ServiceAnswer& answer = request.answer;
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) {
        return false;
    }
    MHD_add_response_header(response, "Content-Type", answer.content_type.c_str());
    // Every answer, refusals included, is marked not to be stored by caches.
    MHD_add_response_header(response, "Cache-Control", "no-store");
    if (!answer.location.empty()) {
        MHD_add_response_header(response, "Location", answer.location.c_str());
    }
    if (answer.retry_after > 0) {
        MHD_add_response_header(response, "Retry-After",
                                std::to_string(answer.retry_after).c_str());
    }
    if (answer.status == 405) {
        MHD_add_response_header(response, "Allow", "GET, HEAD");
    }
    // While stopping, clients are told to close so no further request arrives on the connection.
    if (stopping_) {
        MHD_add_response_header(response, "Connection", "close");
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned int>(answer.status), response);
    // Queuing keeps the library's own reference, so the local one is released at once.
    MHD_destroy_response(response);
    // Counted whether or not the response was queued; latency is recorded in seconds, only for the
    // two resolving endpoints.
    metrics_.count_request(request.endpoint, answer.status);
    if (request.endpoint == "resolve" || request.endpoint == "download") {
        const std::chrono::duration<double> elapsed = Clock::now() - request.start;
        metrics_.observe_latency(elapsed.count());
    }
    return queued == MHD_YES;
}

// Wakes each second, or when notified, and scans every connection under `mutex_`.
void HttpService::watch_connections() {
    const auto limit = std::chrono::seconds(settings_.client_seconds);
    const int64_t mark = shedding_mark(settings_.max_connections);
    std::unique_lock lock(mutex_);
    while (!watcher_done_) {
        changed_.wait_for(lock, std::chrono::seconds(1));
        const Clock::time_point now = Clock::now();
        std::vector<ConnectionState*> idle;
        int64_t open = 0;
        for (ConnectionState* state : connections_) {
            // Already shut down; it stays listed until the library reports the close.
            if (state->cut) {
                continue;
            }
            if (!state->in_request && now - state->waiting_since > limit) {
                ::shutdown(state->socket, SHUT_RDWR);  // too slow, or idle too long
                state->cut = true;
                continue;
            }
            // Counts connections left open after time-outs; idle ones among them become candidates
            // for shedding.
            ++open;
            if (!state->in_request) {
                idle.push_back(state);
            }
        }
        if (open <= mark) {
            continue;
        }
        // Near the limit: the longest idle go first, so new clients still get in.
        std::sort(idle.begin(), idle.end(), [](const ConnectionState* a, const ConnectionState* b) {
            return a->waiting_since < b->waiting_since;
        });
        // Sheds until the open count is back at the mark; with a mark of 3686 and 3700 open, up to
        // 14 idle connections go. Connections inside a request are never shed.
        for (ConnectionState* state : idle) {
            if (open <= mark) {
                break;
            }
            ::shutdown(state->socket, SHUT_RDWR);
            state->cut = true;
            --open;
        }
    }
}

}  // namespace vintrel
