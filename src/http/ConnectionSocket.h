// The few socket calls the kept-connection pool makes on libcurl's sockets, for each
// platform (BSD sockets, or Winsock on Windows); the build picks the source file.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace vintrel {

// Closes a socket libcurl opened; 0 on success, as libcurl's close callback returns.
int close_connection_socket(curl_socket_t socket);
// Whether the peer has sent something or closed, without waiting.
[[nodiscard]] bool has_waiting_input(curl_socket_t socket);
// The socket's local address as text and its port; false when it has none.
bool local_endpoint(curl_socket_t socket, std::string& address, int& port);
// A socket address's IP address as text and its port; false for other families.
bool endpoint_text(const sockaddr& address, std::string& text, int& port);
// Opens the socket libcurl asks for (an open-socket callback's default).
[[nodiscard]] curl_socket_t open_connection_socket(const curl_sockaddr& address);

// The bytes of an IP address in network order: 4 for IPv4, 16 for IPv6, 0 when there is none.
using IpAddressBytes = unsigned char[16];
// Of a numeric IPv4 (dotted quad) or IPv6 address written as text.
[[nodiscard]] size_t ip_address_bytes(const std::string& text, IpAddressBytes& bytes);
// Of a socket address; 0 for families other than IPv4 and IPv6.
[[nodiscard]] size_t ip_address_bytes(const sockaddr& address, IpAddressBytes& bytes);

}  // namespace vintrel
