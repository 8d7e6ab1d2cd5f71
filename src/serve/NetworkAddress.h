// IP addresses as the service meets them: the address it listens on, a client's address (from
// the connection, or from X-Forwarded-For when a trusted proxy sent it), the ranges given with
// --trust-proxy, and the key a client's requests are counted under.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

struct IpAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first 4

    // An IPv4 address (dotted quad) or an IPv6 one, with or without brackets. An IPv4 address
    // written as IPv6 (::ffff:a.b.c.d) is read as the IPv4 one.
    [[nodiscard]] static std::optional<IpAddress> parse(std::string_view text);
    [[nodiscard]] static std::optional<IpAddress> from_socket(const sockaddr* address);
    [[nodiscard]] std::string text() const;
};

// One address, or a network in CIDR form ("10.0.0.0/8", "fd00::/8").
struct AddressRange {
    IpAddress base;
    int prefix = 0;

    [[nodiscard]] static std::optional<AddressRange> parse(std::string_view text);
    [[nodiscard]] bool contains(const IpAddress& address) const;
};

// The key a client's requests are counted under: the IPv4 address, or the /56 network of an
// IPv6 address (one household or site usually holds a whole /56).
[[nodiscard]] std::string client_key(const IpAddress& address);

// The client a request comes from. The connection's peer, unless that peer is a trusted proxy:
// then the X-Forwarded-For list is read from its right end, each trusted proxy skipped, and the
// first address that is not one is the client. A list that cannot be read leaves the peer.
[[nodiscard]] IpAddress client_of(const IpAddress& peer, std::string_view forwarded_for,
                                  const std::vector<AddressRange>& trusted);

struct ListenAddress {
    sockaddr_storage socket{};
    socklen_t length = 0;
    bool v6 = false;
};

// "ADDR:PORT" with an IPv4 address, or "[ADDR]:PORT" with an IPv6 one; the port 0 to 65535 (0
// takes a free one).
[[nodiscard]] std::optional<ListenAddress> parse_listen_address(std::string_view text);

}  // namespace vintrel
