// The Winsock headers, for the files that work on libcurl's sockets the same way on every
// platform (the build puts this folder on the include path on Windows).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
