// The pool of share objects behind every request object's connections.
#include "ShareLease.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectionSocket.h"
#include "vintrel/http/KeptConnections.h"
#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

// Origins a share remembers having served; older ones drop out.
constexpr size_t remembered_origins = 8;

}  // namespace

// A share handle plus what the pool needs to pick it again: the origins it served and the sockets
// its connections use. Its address is handed to libcurl as callback data, so it must stay put
// while a transfer holds it. Copying is deleted, and the pool holds it only through pointers.
struct ShareLease::Share {
    CURLSH* handle = nullptr;
    // One lock per kind of shared data, as libcurl asks. A share serves one transfer at a
    // time, so they are never contended; they only keep the share sound if that ever changes.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // note() keeps this list in recency order and caps it at remembered_origins.
    std::vector<std::string> origins;  // most recent last
    std::mutex sockets_mutex;          // a connection may be closed by the share's own handle
    std::vector<curl_socket_t> sockets;

    // Installed by track_sockets. It records each socket libcurl opens and returns CURL_SOCKOPT_OK
    // so the connection proceeds.
    static int on_socket_open(void* self, curl_socket_t socket, curlsocktype) {
        auto& share = *static_cast<Share*>(self);
        std::lock_guard lock(share.sockets_mutex);
        share.sockets.push_back(socket);
        return CURL_SOCKOPT_OK;
    }
    // Forgets the socket before closing it, under the mutex that socket_from holds. A lookup that
    // holds the mutex never returns a socket already being closed.
    static int on_socket_close(void* self, curl_socket_t socket) {
        auto& share = *static_cast<Share*>(self);
        {
            std::lock_guard lock(share.sockets_mutex);
            share.sockets.erase(std::remove(share.sockets.begin(), share.sockets.end(), socket),
                                share.sockets.end());
        }
        // libcurl receives close_connection_socket's result as the close callback's result.
        return close_connection_socket(socket);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        // Each kind of shared data has its own slot; at() checks the kind against the
        // CURL_LOCK_DATA_LAST slots.
        static_cast<Share*>(self)->locks.at(static_cast<size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Share*>(self)->locks.at(static_cast<size_t>(data)).unlock();
    }

    // If any setup step fails, the handle is cleaned up and left null; share() then reports null
    // and the transfer runs on connections of its own.
    Share() {
        handle = curl_share_init();
        if (!handle) {
            return;
        }
        // The && chain stops at the first option that fails, so later options are not attempted.
        bool set = curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock) == CURLSHE_OK &&
                   curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock) == CURLSHE_OK &&
                   curl_share_setopt(handle, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
        // Cookies are not among them: nothing a response set reaches another request object.
        for (const curl_lock_data data :
             {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
            set = set && curl_share_setopt(handle, CURLSHOPT_SHARE, data) == CURLSHE_OK;
        }
        if (!set) {
            curl_share_cleanup(handle);
            handle = nullptr;
        }
    }
    ~Share() {
        if (handle) {
            // Closes the connections kept in it.
            curl_share_cleanup(handle);
        }
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    [[nodiscard]] bool has_served(const std::string& origin) const {
        return std::find(origins.begin(), origins.end(), origin) != origins.end();
    }
    // An empty origin is ignored. Any earlier copy is removed and the origin moves to the end,
    // then the oldest entry is dropped beyond 8. Example: noting a ninth distinct origin drops the
    // first one noted.
    void note(std::string origin) {
        if (origin.empty()) {
            return;
        }
        origins.erase(std::remove(origins.begin(), origins.end(), origin), origins.end());
        origins.push_back(std::move(origin));
        if (origins.size() > remembered_origins) {
            origins.erase(origins.begin());
        }
    }
};

namespace {

// The shares no transfer holds now, the most recently returned last.
class SharePool {
public:
    // Prefers the most recently returned idle share that has served the origin, then the most
    // recently returned share of any kind, then a new one. The unique_ptr is released and erased,
    // so the lease owns the share until give_back.
    ShareLease::Share* take(const std::string& origin) {
        std::lock_guard lock(mutex_);
        auto chosen = idle_.end();
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->has_served(origin)) {
                // base() of a reverse iterator points one past its element, so prev gives the
                // forward iterator to the same share.
                chosen = std::prev(it.base());
                break;
            }
        }
        if (chosen == idle_.end() && !idle_.empty()) {
            chosen = std::prev(idle_.end());
        }
        if (chosen == idle_.end()) {
            return new ShareLease::Share;
        }
        ShareLease::Share* share = chosen->release();
        idle_.erase(chosen);
        return share;
    }

    bool any_served(const std::string& origin) {
        std::lock_guard lock(mutex_);
        return std::any_of(idle_.begin(), idle_.end(),
                           [&origin](const auto& share) { return share->has_served(origin); });
    }

    // Appended at the end, so take's backward scan meets it first.
    void give_back(ShareLease::Share* share) {
        std::lock_guard lock(mutex_);
        idle_.emplace_back(share);
    }

    // The idle shares are moved out under the lock and destroyed after the lock is released, so
    // closing their connections never holds up take or give_back. Shares leased at the time are
    // untouched.
    void close_idle() {
        std::vector<std::unique_ptr<ShareLease::Share>> closing;
        {
            std::lock_guard lock(mutex_);
            closing.swap(idle_);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<ShareLease::Share>> idle_;
};

// Never destroyed: a thread may still finish a transfer while the process exits, and the kept
// connections simply end with the process.
SharePool& share_pool() {
    static SharePool* pool = new SharePool;
    return *pool;
}

}  // namespace

std::string origin_of(std::string_view url, LetterCase letter_case) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return {};
    }
    const size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin(url.substr(0, authority_end));
    if (letter_case == LetterCase::lower) {
        std::transform(origin.begin(), origin.end(), origin.begin(), ascii_lower<char>);
    }
    return origin;
}

// Origins are lowered here and in served(), so addresses that differ only in letter case meet the
// same share.
ShareLease::ShareLease(std::string_view url) : share_(share_pool().take(origin_of(url))) {}

ShareLease::~ShareLease() {
    // The share returns to the pool however the transfer ended, as the most recent entry.
    share_pool().give_back(share_);
}

void* ShareLease::share() const {
    return share_->handle;
}

void ShareLease::served(std::string_view url) {
    share_->note(origin_of(url));
}

// Without a share handle there is no shared cache, so nothing is tracked. The callback data is the
// Share itself, which the static callbacks cast back.
void ShareLease::track_sockets(void* curl) const {
    if (!share_->handle) {
        return;
    }
    CURL* handle = static_cast<CURL*>(curl);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &Share::on_socket_open);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, share_);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &Share::on_socket_close);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, share_);
}

bool ShareLease::closed_while_idle(std::string_view local_address, int local_port) const {
    const curl_socket_t socket = socket_from(local_address, local_port);
    // When no tracked socket matches, the connection does not count as closed.
    return socket != CURL_SOCKET_BAD && has_waiting_input(socket);
}

// Compares each tracked socket's local endpoint, skipping sockets whose endpoint cannot be read.
// Holding the mutex keeps on_socket_close from changing the list during the scan.
curl_socket_t ShareLease::socket_from(std::string_view local_address, int local_port) const {
    std::lock_guard lock(share_->sockets_mutex);
    for (const curl_socket_t socket : share_->sockets) {
        std::string address;
        int port = -1;
        if (local_endpoint(socket, address, port) && port == local_port &&
            local_address == address) {
            return socket;
        }
    }
    return CURL_SOCKET_BAD;
}

bool idle_share_served(std::string_view origin) {
    // Only idle shares are searched; a share leased at this moment does not count.
    return share_pool().any_served(std::string(origin));
}

void close_kept_connections() {
    share_pool().close_idle();
}

}  // namespace vintrel
