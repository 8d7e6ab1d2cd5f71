// vintrel-serve: the share-link resolution as an HTTP service. It listens until SIGTERM (or
// SIGINT), then stops accepting, finishes what is in flight and exits with status 0.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "HttpService.h"
#include "ServeOptions.h"
#include "ServiceResolution.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

constexpr int exit_stopped = 0;
constexpr int exit_cannot_serve = 1;
constexpr int exit_usage = 2;

// File descriptors kept for the resolutions (their connections, kept ones included), the
// listener and the process's own files; the rest may hold client connections.
int64_t reserved_files(int32_t max_inflight) {
    return 64 + int64_t{12} * max_inflight;
}

// Raises the soft open-file limit as far as the hard one allows; returns the limit in force.
int64_t raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? int64_t{1} << 20
                                           : static_cast<int64_t>(limit.rlim_cur);
}

}  // namespace

}  // namespace vintrel

int main(int argc, char** argv) {
    using namespace vintrel;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const ServeParse parse = parse_serve_options(arguments);
    if (!parse.ok()) {
        std::cerr << "vintrel-serve: " << parse.usage_error << "\n"
                  << "Try 'vintrel-serve --help' for more information.\n";
        return exit_usage;
    }
    const ServeOptions& options = parse.options;
    if (options.action == ServeOptions::Action::show_help) {
        std::cout << serve_help_text(VINTREL_SERVICE_ORIGIN);
        return exit_stopped;
    }
    if (options.action == ServeOptions::Action::show_version) {
        std::cout << "vintrel-serve " VINTREL_VERSION "\n";
        return exit_stopped;
    }

    const int64_t open_files = raise_open_file_limit();
    const int64_t room = open_files - reserved_files(options.max_inflight);
    if (room < 16) {
        std::cerr << "vintrel-serve: the open-file limit (" << open_files
                  << ") leaves no room for client connections next to " << options.max_inflight
                  << " resolutions; lower --max-inflight or raise the limit (ulimit -n)\n";
        return exit_cannot_serve;
    }

    // The signals are taken by sigwait below; every thread started from here on blocks them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    RequestSettings settings;
    settings.timeout_seconds = options.timeout_seconds;
    settings.proxy_address = utf8_to_text(options.proxy);
    settings.reach = options.allow_private ? AddressReach::any : AddressReach::public_only;
    const std::string origin = options.origin.empty() ? VINTREL_SERVICE_ORIGIN : options.origin;

    ServiceSettings service_settings{
        .listen = options.listen_address,
        .rate = options.rate,
        .trusted_proxies = options.trusted_proxies,
        .max_connections = static_cast<int32_t>(std::min<int64_t>(options.max_connections, room)),
        .client_seconds = options.client_seconds,
        .cache = {.cache_seconds = options.cache_seconds,
                  .max_inflight = options.max_inflight,
                  .max_bytes = size_t{64} << 20}};
    HttpService service(service_settings, ServiceResolution(origin, settings));
    std::string error;
    if (!service.start(error)) {
        std::cerr << "vintrel-serve: cannot listen on " << options.listen << ": " << error << "\n";
        return exit_cannot_serve;
    }
    const std::string host = options.listen.substr(0, options.listen.rfind(':'));
    std::cout << "vintrel-serve: listening on http://" << host << ":" << service.port()
              << std::endl;

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    std::cout << "vintrel-serve: stopping" << std::endl;
    service.stop();
    return exit_stopped;
}
