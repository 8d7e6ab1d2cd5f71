// Public and non-public IP addresses, and the two libcurl callbacks that hold a transfer to
// public ones.
#include "AddressCheck.h"

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ConnectionSocket.h"

namespace vintrel {

namespace {

bool is_public_ipv4(uint32_t address) {
    struct Range {
        uint32_t network;
        int prefix;
    };
    // Everything a stranger must not reach through the service, or that no public host has.
    static constexpr std::array<Range, 15> refused{{
        {0x00000000, 8},   // "this network", 0.0.0.0 included
        {0x0A000000, 8},   // private
        {0x64400000, 10},  // shared address space (carrier-grade NAT)
        {0x7F000000, 8},   // loopback
        {0xA9FE0000, 16},  // link-local
        {0xAC100000, 12},  // private
        {0xC0000000, 24},  // protocol assignments
        {0xC0000200, 24},  // documentation
        {0xC0586300, 24},  // 6to4 relay anycast, deprecated
        {0xC0A80000, 16},  // private
        {0xC6120000, 15},  // benchmarking
        {0xC6336400, 24},  // documentation
        {0xCB007100, 24},  // documentation
        {0xE0000000, 4},   // multicast
        {0xF0000000, 4},   // reserved, broadcast included
    }};
    for (const Range& range : refused) {
        const uint32_t mask = ~uint32_t{0} << (32 - range.prefix);
        if ((address & mask) == range.network) {
            return false;
        }
    }
    return true;
}

uint32_t ipv4_at(const unsigned char* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

bool is_public_ipv6(const unsigned char* bytes) {
    static constexpr unsigned char zeros[16] = {};
    // ::/96 holds the unspecified and loopback addresses and the old IPv4-compatible ones.
    if (std::memcmp(bytes, zeros, 12) == 0) {
        return false;
    }
    // IPv4-mapped (::ffff:0:0/96) and NAT64 (64:ff9b::/96): the IPv4 address decides.
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr unsigned char nat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(bytes, mapped, 12) == 0 || std::memcmp(bytes, nat64, 12) == 0) {
        return is_public_ipv4(ipv4_at(bytes + 12));
    }
    if (bytes[0] == 0x20 && bytes[1] == 0x02) {  // 6to4: the IPv4 address follows
        return is_public_ipv4(ipv4_at(bytes + 2));
    }
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0D && bytes[3] == 0xB8) {
        return false;  // documentation
    }
    if (bytes[0] == 0x01 && bytes[1] == 0x00 && std::memcmp(bytes + 2, zeros, 6) == 0) {
        return false;  // discard-only 100::/64
    }
    if ((bytes[0] & 0xFE) == 0xFC) {
        return false;  // unique-local fc00::/7
    }
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) != 0) {
        return false;  // link-local fe80::/10, site-local fec0::/10, and what lies between
    }
    return bytes[0] != 0xFF;  // multicast
}

// Unix sockets and the like are the machine's own: not public.
bool is_public(const IpAddressBytes& bytes, size_t length) {
    return length == 4 ? is_public_ipv4(ipv4_at(bytes)) : length == 16 && is_public_ipv6(bytes);
}

bool is_public_sockaddr(const sockaddr& address) {
    IpAddressBytes bytes;
    return is_public(bytes, ip_address_bytes(address, bytes));
}

curl_socket_t open_public_socket(void* context, curlsocktype purpose, curl_sockaddr* address) {
    auto& check = *static_cast<AddressCheck*>(context);
    // Through a proxy the socket goes to the proxy; the hosts are checked before each request.
    if (purpose == CURLSOCKTYPE_IPCXN && !check.through_proxy &&
        !is_public_sockaddr(address->addr)) {
        check.refused = true;
        return CURL_SOCKET_BAD;
    }
    return open_connection_socket(*address);
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The host an address names, as libcurl reads it (numeric IPv4 forms such as 127.1 or
// 0x7f000001 written as a dotted quad), without IPv6 brackets; empty when there is none.
std::string host_of(const char* url) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) {
        return {};
    }
    std::string text(host);
    curl_free(host);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    return text.substr(0, text.find('%'));  // an IPv6 zone
}

bool is_ip_literal(const std::string& host) {
    IpAddressBytes bytes;
    return ip_address_bytes(host, bytes) != 0;
}

}  // namespace

bool is_public_ip_address(std::string_view address) {
    IpAddressBytes bytes;
    return is_public(bytes, ip_address_bytes(std::string(address), bytes));
}

bool install_address_check(void* curl, AddressCheck& check) {
    if (check.reach == AddressReach::any) {
        return true;
    }
    CURL* handle = static_cast<CURL*>(curl);
    return curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_public_socket) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &check) == CURLE_OK;
}

bool request_allowed(AddressCheck& check, const char* primary_ip, const char* effective_url) {
    if (check.reach == AddressReach::any) {
        return true;
    }
    bool allowed = false;
    if (check.through_proxy) {
        // Names are the proxy's to resolve; a literal is checked as it stands.
        const std::string host = effective_url ? host_of(effective_url) : std::string();
        allowed = !host.empty() && (!is_ip_literal(host) || is_public_ip_address(host));
    } else {
        allowed = primary_ip && is_public_ip_address(primary_ip);
    }
    check.refused = check.refused || !allowed;
    return allowed;
}

}  // namespace vintrel
