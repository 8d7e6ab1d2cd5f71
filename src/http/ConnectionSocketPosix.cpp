/*
 * The POSIX side of the connection-socket calls: closing a socket, checking without waiting
 * whether it has input, and reading its local address, which endpoint_text turns into text.
 */
#include "SocketApi.h"

#include "ConnectionSocket.h"

namespace vintrel {

int close_connection_socket(curl_socket_t socket) {
    return ::close(socket);
}

bool has_waiting_input(curl_socket_t socket) {
    pollfd watched{socket, POLLIN, 0};
    // A time-out of 0 returns at once; a hang-up or error also counts as input.
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool local_endpoint(curl_socket_t socket, std::string& address, int& port) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return false;
    }
    return endpoint_text(reinterpret_cast<const sockaddr&>(local), address, port);
}

}  // namespace vintrel
