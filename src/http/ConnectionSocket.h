// The few socket calls the kept-connection pool makes on libcurl's sockets, for each
// platform (BSD sockets, or Winsock on Windows); the build picks the source file.
#pragma once

#include <curl/curl.h>

#include <string>

namespace vintrel {

// Closes a socket libcurl opened; 0 on success, as libcurl's close callback returns.
int close_connection_socket(curl_socket_t socket);
// Whether the peer has sent something or closed, without waiting.
[[nodiscard]] bool has_waiting_input(curl_socket_t socket);
// The socket's local address as text and its port; false when it has none.
bool local_endpoint(curl_socket_t socket, std::string& address, int& port);

}  // namespace vintrel
