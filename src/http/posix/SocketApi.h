// The BSD socket headers, for the files that work on libcurl's sockets the same way on every
// platform (the build puts this folder on the include path on POSIX systems).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
