#include <winsock2.h>
#include <ws2tcpip.h>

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

}  // namespace vintrel
