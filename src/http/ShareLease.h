// A lease on one of the share objects that keep connections, TLS sessions and DNS answers for
// every request object of the process; cookies are never shared. libcurl types stay inside.
#pragma once

#include <curl/curl.h>

#include <string_view>

namespace vintrel {

// One transfer's hold on a share object, from before the transfer starts until it is over. A
// share serves one transfer at a time, so no share is ever used by two threads at once (libcurl
// 7.88 documents one connection cache shared by concurrent threads as unsafe). The lease is the
// share that most recently served the address's origin, so exchanges made one after the other
// ride the same connections.
class ShareLease {
public:
    explicit ShareLease(std::string_view url);
    ~ShareLease();
    ShareLease(const ShareLease&) = delete;
    ShareLease& operator=(const ShareLease&) = delete;

    // The CURLSH* to hand to CURLOPT_SHARE; null when none could be made (the transfer then
    // runs on connections of its own).
    [[nodiscard]] void* share() const;
    // Notes the origin the transfer ended on (after redirects), as kept there from now on.
    void served(std::string_view url);
    // Has the handle (a CURL*) report the sockets it opens and closes to the share, so that a
    // kept connection's socket can be found again by its local address.
    void track_sockets(void* curl) const;
    // The socket of the share's connection from that local address and port, or
    // CURL_SOCKET_BAD.
    [[nodiscard]] curl_socket_t socket_from(std::string_view local_address, int local_port) const;
    // Whether the server has closed the share's idle connection from that local address and
    // port: bytes waiting on an idle HTTP/1.1 connection can only be its goodbye (a TLS
    // close_notify, the end of the stream), which libcurl 7.88 does not take for one.
    [[nodiscard]] bool closed_while_idle(std::string_view local_address, int local_port) const;

    struct Share;  // the pool's entry, defined beside the pool

private:
    Share* share_;
};

// Whether a share no transfer holds now has served `origin`, and so probably keeps a connection
// there.
[[nodiscard]] bool idle_share_served(std::string_view origin);

enum class LetterCase { lower, as_written };
// "scheme://host:port" of an address, in lower case unless asked otherwise; empty when it has
// none.
[[nodiscard]] std::string origin_of(std::string_view url,
                                    LetterCase letter_case = LetterCase::lower);

}  // namespace vintrel
