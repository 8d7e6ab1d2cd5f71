// The options of vintrel-serve, parsed into one plain struct; a usage error comes back as its
// message, for main to print.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NetworkAddress.h"

namespace vintrel {

struct ServeOptions {
    enum class Action { serve, show_help, show_version };
    Action action = Action::serve;

    std::string listen = "127.0.0.1:8080";
    ListenAddress listen_address;  // parsed from `listen`
    std::string origin;            // empty: the resolver's own
    bool allow_private = false;
    int32_t rate = 10;            // requests per second per client; 0: no limit
    int32_t cache_seconds = 300;  // 0: nothing kept
    int32_t max_inflight = 64;
    int32_t timeout_seconds = 0;  // 0: the request's default, 15 s for each time-out
    std::string proxy;
    std::vector<AddressRange> trusted_proxies;
    int32_t max_connections = 4096;
    int32_t client_seconds = 10;  // to send a whole request, and to stay idle between two
};

struct ServeParse {
    ServeOptions options;
    std::string usage_error;  // empty when the command line is sound

    [[nodiscard]] bool ok() const { return usage_error.empty(); }
};

// `arguments` leaves out the program name. Each option takes "--name value" or "--name=value";
// a later one overrides an earlier one, except --trust-proxy, which adds.
[[nodiscard]] ServeParse parse_serve_options(std::span<const std::string_view> arguments);

[[nodiscard]] std::string serve_help_text(std::string_view default_origin);

}  // namespace vintrel
