// What the http layer asks of a connection's socket itself, beside what libcurl does with it.
#pragma once

#include <cstdint>

namespace vintrel {

// Whether bytes, the peer's close or an error wait on a connected socket (a descriptor here, a
// SOCKET on Windows), found without waiting.
[[nodiscard]] bool socket_has_input(std::intptr_t socket);

}  // namespace vintrel
