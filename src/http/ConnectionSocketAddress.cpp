// What the connection-socket seam does alike on every platform once the socket headers are in.
#include <cstring>

#include "ConnectionSocket.h"
#include "SocketApi.h"

namespace vintrel {

bool endpoint_text(const sockaddr& address, std::string& text_out, int& port) {
    // Sized for the longest IPv6 text, which also fits any IPv4 text.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        // The port is stored in network order, so ntohs turns bytes 0x01 0xBB into 443.
        port = ntohs(v4.sin_port);
    } else if (address.sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    } else {
        return false;
    }
    text_out = text;
    return true;
}

curl_socket_t open_connection_socket(const curl_sockaddr& address) {
    // On failure ::socket returns -1, or INVALID_SOCKET on Windows, the same value as
    // CURL_SOCKET_BAD, so libcurl sees the failure.
    return ::socket(address.family, address.socktype, address.protocol);
}

size_t ip_address_bytes(const std::string& text, IpAddressBytes& bytes) {
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        return 4;
    }
    return ::inet_pton(AF_INET6, text.c_str(), bytes) == 1 ? 16 : 0;
}

size_t ip_address_bytes(const sockaddr& address, IpAddressBytes& bytes) {
    if (address.sa_family == AF_INET) {
        // The bytes are copied as they lie in the socket address, already in network order.
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
        return 4;
    }
    if (address.sa_family == AF_INET6) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
        return 16;
    }
    return 0;
}

}  // namespace vintrel
