// Early connections: a transfer on a thread of its own connects to the origin and then waits
// in libcurl's pre-request callback, the last moment before anything is sent. The first
// request to that origin is set on that transfer there and goes out on the connection, which
// then stays kept like any other. libcurl keeps neither a connect-only connection nor one
// whose transfer was stopped before its request for later transfers, so the waiting transfer
// itself carries the request.
#include "vintrel/http/EarlyConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ParkedConnection.h"
#include "ShareLease.h"
#include "vintrel/http/Transfer.h"

namespace vintrel {

namespace {

// How long a connection opened early waits for its request at most.
constexpr std::chrono::seconds longest_park{60};

enum class ParkState {
    connecting,  // TCP and TLS under way
    ready,       // connected, waiting in the pre-request callback
    sending,     // a request was set on it and is under way
    finished,    // the request's transfer is over
    gone,        // ended without a request: failed, withdrawn or timed out
};

}  // namespace

struct EarlyConnection::Parked {
    std::string origin;
    int32_t connect_timeout_ms = 15000;
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    ParkState state = ParkState::connecting;
    bool withdrawn = false;
    const std::function<bool(void*)>* claim = nullptr;  // set by the request that takes it
    ParkedOutcome outcome;
    std::thread thread;

    ~Parked() {
        if (multi) {
            curl_multi_cleanup(multi);
        }
    }

    // The pre-request callback: the connection stands; wait for a request or the end.
    static int wait_for_request(void* self, char*, char*, int, int) {
        auto& parked = *static_cast<Parked*>(self);
        std::unique_lock lock(parked.mutex);
        parked.state = ParkState::ready;
        parked.changed.notify_all();
        parked.changed.wait_for(lock, longest_park,
                                [&parked] { return parked.claim || parked.withdrawn; });
        if (!parked.claim) {
            parked.state = ParkState::gone;
            parked.changed.notify_all();
            return CURL_PREREQFUNC_ABORT;
        }
        parked.state = ParkState::sending;
        return (*parked.claim)(parked.curl) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }

    void run();

    CURL* curl = nullptr;
};

namespace {

std::mutex registry_mutex;
std::vector<std::shared_ptr<EarlyConnection::Parked>>& registry() {
    static auto* parked = new std::vector<std::shared_ptr<EarlyConnection::Parked>>;
    return *parked;
}

}  // namespace

void EarlyConnection::Parked::run() {
    // Given back before the request's side hears the outcome, so its next exchange finds the
    // connection in the share.
    std::optional<ShareLease> lease(std::in_place, origin);
    curl = curl_easy_init();
    if (!curl) {
        std::lock_guard lock(mutex);
        state = ParkState::gone;
        changed.notify_all();
        return;
    }
    const std::string url = origin + "/";
    if (void* share = lease->share()) {
        curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(share));
        lease->track_sockets(curl);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Requests through the component ignore certificate errors; only such a request takes an
    // early connection (see CurlSession::perform).
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms));
    // Withdrawn while the host name is still being looked up, it leaves at once instead of
    // waiting for the lookup, so whoever drops it is never held up by a slow name service.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &Parked::wait_for_request);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);

    CURLcode result = CURLE_FAILED_INIT;
    if (curl_multi_add_handle(multi, curl) == CURLM_OK) {
        while (true) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) {
                break;
            }
            {
                std::lock_guard lock(mutex);
                if (withdrawn && !claim && state == ParkState::connecting) {
                    break;  // nobody will take it: stop connecting
                }
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
            }
        }
        {
            std::lock_guard lock(mutex);
            if (state == ParkState::sending) {
                outcome.result = static_cast<int>(result);
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
                const char* redirect = nullptr;
                if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
                    redirect) {
                    outcome.redirect_url = redirect;
                }
                curl_slist* cookies = nullptr;
                if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
                    for (curl_slist* line = cookies; line; line = line->next) {
                        outcome.cookies.emplace_back(line->data);
                    }
                    curl_slist_free_all(cookies);
                }
            }
        }
        // A transfer that is over has given its connection back to the share already; one that
        // is not (withdrawn while connecting) closes it here.
        curl_multi_remove_handle(multi, curl);
    }
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_SHARE, nullptr);
    curl_easy_cleanup(curl);
    curl = nullptr;
    bool sent = false;
    {
        std::lock_guard lock(mutex);
        sent = state == ParkState::sending;
    }
    if (sent && result == CURLE_OK) {
        lease->served(origin);
    }
    lease.reset();
    std::lock_guard lock(mutex);
    if (sent) {
        state = ParkState::finished;
    } else {
        state = ParkState::gone;
    }
    changed.notify_all();
}

EarlyConnection::EarlyConnection(std::string_view origin, std::string_view current_url,
                                 int32_t connect_timeout_ms) {
    // Spelled as given: the request that takes the connection names its host exactly alike,
    // so its Host line is what it would have been on a connection of its own.
    const std::string wanted = origin_of(origin, LetterCase::as_written);
    if (is_requestable_url(current_url) && origin_of(current_url) != origin_of(wanted)) {
        open(wanted, connect_timeout_ms);
    }
}

EarlyConnection::EarlyConnection(std::string_view url, int32_t connect_timeout_ms) {
    if (is_requestable_url(url)) {
        open(origin_of(url, LetterCase::as_written), connect_timeout_ms);
    }
}

void EarlyConnection::open(std::string origin, int32_t connect_timeout_ms) {
    if (origin.empty() || idle_share_served(origin_of(origin))) {
        return;
    }
    auto parked = std::make_shared<Parked>();
    parked->origin = std::move(origin);
    parked->connect_timeout_ms = connect_timeout_ms;
    parked->multi = curl_multi_init();
    if (!parked->multi) {
        return;
    }
    {
        std::lock_guard lock(registry_mutex);
        registry().push_back(parked);
    }
    parked->thread = std::thread([raw = parked.get()] { raw->run(); });
    parked_ = std::move(parked);
}

EarlyConnection::~EarlyConnection() {
    if (!parked_) {
        return;
    }
    {
        std::lock_guard lock(registry_mutex);
        auto& list = registry();
        list.erase(std::remove(list.begin(), list.end(), parked_), list.end());
    }
    {
        std::lock_guard lock(parked_->mutex);
        parked_->withdrawn = true;
        parked_->changed.notify_all();
    }
    curl_multi_wakeup(parked_->multi);
    // A request already set on it runs to its end first.
    parked_->thread.join();
}

std::optional<ParkedOutcome> send_on_parked_connection(
    const std::string& origin, const std::function<bool(void* curl)>& configure) {
    std::shared_ptr<EarlyConnection::Parked> parked;
    {
        std::lock_guard lock(registry_mutex);
        for (const auto& candidate : registry()) {
            std::lock_guard candidate_lock(candidate->mutex);
            if (candidate->origin == origin && !candidate->claim && !candidate->withdrawn &&
                (candidate->state == ParkState::connecting ||
                 candidate->state == ParkState::ready)) {
                candidate->claim = &configure;
                candidate->changed.notify_all();
                parked = candidate;
                break;
            }
        }
    }
    if (!parked) {
        return std::nullopt;
    }
    std::unique_lock lock(parked->mutex);
    parked->changed.wait(lock, [&parked] {
        return parked->state == ParkState::finished || parked->state == ParkState::gone;
    });
    if (parked->state != ParkState::finished) {
        return std::nullopt;
    }
    return parked->outcome;
}

}  // namespace vintrel
