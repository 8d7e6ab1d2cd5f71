/*
 * Polls a socket once, with a zero timeout, to tell whether a read would return at once.
 */
#include <poll.h>

#include "vintrel/platform/Sockets.h"

namespace vintrel {

bool socket_has_input(std::intptr_t socket) {
    pollfd watched{static_cast<int>(socket), POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace vintrel
