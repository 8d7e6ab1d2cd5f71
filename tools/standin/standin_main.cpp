// vintrel-standin: serves the local stand-in of the file-sharing service on 127.0.0.1 until
// it is stopped (SIGINT, SIGTERM) or its time runs out. It prints its origin, the sample share
// address and the direct address it resolves to, one per line, as soon as it listens.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ServiceStandIn.h"

namespace vintrel {

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) {
    stop_requested = 1;
}

int usage() {
    std::fputs("Usage: vintrel-standin [--port PORT] [--seconds N]\n", stderr);
    return 2;
}

}  // namespace

}  // namespace vintrel

int main(int argc, char** argv) {
    using namespace vintrel;
    long port = 0;
    long seconds = 3600;  // a forgotten demo server does not run for ever
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if ((option == "--port" || option == "--seconds") && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0)
                return usage();
            (option == "--port" ? port : seconds) = value;
        } else {
            return usage();
        }
    }
    if (port > 65535)
        return usage();

    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    ServiceStandIn stand_in(static_cast<uint16_t>(port));
    if (!stand_in.running()) {
        std::fprintf(stderr, "vintrel-standin: cannot listen on 127.0.0.1:%ld\n", port);
        return 1;
    }
    // Origin, share address, and the direct address a resolution of it ends with.
    std::printf("%s\n%s\n%s\n", stand_in.origin().c_str(), stand_in.share_address().c_str(),
                stand_in.direct_address().c_str());
    std::fflush(stdout);
    for (long tick = 0; !stop_requested && tick < seconds * 10; ++tick) {
        usleep(100 * 1000);
    }
    return 0;
}
