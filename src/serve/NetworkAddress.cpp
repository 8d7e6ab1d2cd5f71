/*
 * Handles the addresses the service uses: IPv4 and IPv6 client addresses, with IPv4-mapped IPv6
 * folded to four bytes, plus CIDR ranges for trusted proxies. client_key builds the rate-limit
 * key, client_of finds the real client behind trusted proxies from X-Forwarded-For, and
 * parse_listen_address turns "host:port" or "[v6]:port" into a socket address.
 */
#include "NetworkAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

// The ::ffff:0:0/96 prefix of IPv4-mapped IPv6 addresses.
constexpr std::array<uint8_t, 12> mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

IpAddress from_ipv6_bytes(const uint8_t* bytes) {
    IpAddress address;
    if (std::memcmp(bytes, mapped_prefix.data(), mapped_prefix.size()) == 0) {
        std::memcpy(address.bytes.data(), bytes + 12, 4);
        return address;
    }
    address.v6 = true;
    std::memcpy(address.bytes.data(), bytes, 16);
    return address;
}

// The whole text must be a decimal number within [low, high]: "33" fails for an IPv4 prefix (high
// 32), and "+8" or "8x" fail outright.
bool parse_number(std::string_view text, int low, int high, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() &&
           value >= low && value <= high;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // Brackets are stripped, so "[::1]" as written in X-Forwarded-For or a range parses.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    // The length limit comes before the copy; the copy is made because inet_pton needs a
    // NUL-terminated string.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    const std::string copy(text);
    uint8_t bytes[16];
    if (::inet_pton(AF_INET, copy.c_str(), bytes) == 1) {
        IpAddress address;
        std::memcpy(address.bytes.data(), bytes, 4);
        return address;
    }
    if (::inet_pton(AF_INET6, copy.c_str(), bytes) == 1) {
        return from_ipv6_bytes(bytes);
    }
    return std::nullopt;
}

// Any family other than IPv4 or IPv6 gives nullopt.
std::optional<IpAddress> IpAddress::from_socket(const sockaddr* address) {
    if (!address) {
        return std::nullopt;
    }
    if (address->sa_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        IpAddress result;
        std::memcpy(result.bytes.data(), &ipv4->sin_addr, 4);
        return result;
    }
    if (address->sa_family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
        return from_ipv6_bytes(ipv6->sin6_addr.s6_addr);
    }
    return std::nullopt;
}

std::string IpAddress::text() const {
    // Zeroed, so the text is empty if inet_ntop fails.
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

// Without "/" the prefix is the full length, a single address; base bits beyond the prefix are
// kept, but contains() masks them away.
std::optional<AddressRange> AddressRange::parse(std::string_view text) {
    const size_t slash = text.find('/');
    const std::optional<IpAddress> base = IpAddress::parse(text.substr(0, slash));
    if (!base) {
        return std::nullopt;
    }
    const int bits = base->v6 ? 128 : 32;
    int prefix = bits;
    if (slash != std::string_view::npos && !parse_number(text.substr(slash + 1), 0, bits, prefix)) {
        return std::nullopt;
    }
    return AddressRange{*base, prefix};
}

// Ranges never match across families; prefix 0 matches every address of the same family.
bool AddressRange::contains(const IpAddress& address) const {
    if (address.v6 != base.v6) {
        return false;
    }
    int left = prefix;
    for (size_t i = 0; left > 0; ++i, left -= 8) {
        // Whole bytes are compared first, then a partial mask: prefix 20 compares bytes 0 and 1
        // fully, and byte 2 under 0xFF << 4, cast to 0xF0.
        const auto mask = static_cast<uint8_t>(left >= 8 ? 0xFF : 0xFF << (8 - left));
        if ((address.bytes[i] & mask) != (base.bytes[i] & mask)) {
            return false;
        }
    }
    return true;
}

std::string client_key(const IpAddress& address) {
    if (!address.v6) {
        return address.text();
    }
    IpAddress network = address;
    // Zeroing bytes 7 to 15 keeps 7 bytes, 56 bits, so a whole IPv6 /56 shares one rate budget;
    // IPv4 addresses are keyed alone.
    std::fill(network.bytes.begin() + 7, network.bytes.end(), uint8_t{0});
    return network.text() + "/56";
}

IpAddress client_of(const IpAddress& peer, std::string_view forwarded_for,
                    const std::vector<AddressRange>& trusted) {
    const auto is_trusted = [&trusted](const IpAddress& address) {
        for (const AddressRange& range : trusted) {
            if (range.contains(address)) {
                return true;
            }
        }
        return false;
    };
    // An untrusted peer is the client, and its X-Forwarded-For is ignored.
    if (!is_trusted(peer)) {
        return peer;
    }
    IpAddress client = peer;
    while (!forwarded_for.empty()) {
        const size_t comma = forwarded_for.rfind(',');
        const std::string_view entry = trim_blanks(
            comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
        forwarded_for =
            comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
        const std::optional<IpAddress> hop = IpAddress::parse(entry);
        if (!hop) {
            return client;  // unreadable: the last hop that was read stands
        }
        client = *hop;
        if (!is_trusted(client)) {
            return client;
        }
    }
    // All hops trusted: the leftmost entry read stands, or the peer when the header is empty.
    return client;
}

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
    // The last colon splits off the port, so "[::1]:8080" splits after the bracket.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    int port = 0;
    // Port 0 is accepted, which port() later reports as the port taken.
    if (!parse_number(text.substr(colon + 1), 0, 65535, port)) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }
    const std::string copy(host);
    ListenAddress listen;
    // Without brackets the host must be IPv4: "::1:80" fails.
    if (!bracketed) {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&listen.socket);
        if (::inet_pton(AF_INET, copy.c_str(), &ipv4->sin_addr) != 1) {
            return std::nullopt;
        }
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(static_cast<uint16_t>(port));
        listen.length = sizeof(sockaddr_in);
        return listen;
    }
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&listen.socket);
    if (::inet_pton(AF_INET6, copy.c_str(), &ipv6->sin6_addr) != 1) {
        return std::nullopt;
    }
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(static_cast<uint16_t>(port));
    listen.length = sizeof(sockaddr_in6);
    listen.v6 = true;
    return listen;
}

}  // namespace vintrel
