// vintrel-delay-proxy: puts a link with the given round-trip time in front of a local server
// until it is stopped (SIGINT, SIGTERM). It prints the address it listens on.
//
//   vintrel-delay-proxy LISTEN_ADDRESS UPSTREAM_PORT [RTT_MS]     RTT_MS defaults to 50
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DelayProxy.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) {
    stop_requested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fputs("Usage: vintrel-delay-proxy LISTEN_ADDRESS UPSTREAM_PORT [RTT_MS]\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const long port = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535) {
        std::fputs("vintrel-delay-proxy: UPSTREAM_PORT must be a port number\n", stderr);
        return 2;
    }
    long rtt_ms = 50;
    if (argc == 4) {
        rtt_ms = std::strtol(argv[3], &end, 10);
        if (*end != '\0' || rtt_ms < 0 || rtt_ms > 60000) {
            std::fputs("vintrel-delay-proxy: RTT_MS must be 0 to 60000\n", stderr);
            return 2;
        }
    }
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::signal(SIGPIPE, SIG_IGN);
    vintrel::DelayProxy proxy(argv[1], static_cast<uint16_t>(port),
                              std::chrono::milliseconds(rtt_ms));
    if (!proxy.running()) {
        std::fprintf(stderr, "vintrel-delay-proxy: cannot listen on %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", proxy.authority().c_str());
    std::fflush(stdout);
    while (!stop_requested) {
        usleep(100 * 1000);
    }
    return 0;
}
