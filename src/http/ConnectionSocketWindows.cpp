#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "ConnectionSocket.h"

namespace vintrel {

int close_connection_socket(curl_socket_t socket) {
    return ::closesocket(socket);
}

bool has_waiting_input(curl_socket_t socket) {
    WSAPOLLFD watched{socket, POLLRDNORM, 0};
    return ::WSAPoll(&watched, 1, 0) > 0 &&
           (watched.revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
}

bool local_endpoint(curl_socket_t socket, std::string& address, int& port) {
    sockaddr_storage local{};
    int length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return false;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(local);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (local.ss_family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(local);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    } else {
        return false;
    }
    address = text;
    return true;
}

curl_socket_t open_connection_socket(const curl_sockaddr& address) {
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
