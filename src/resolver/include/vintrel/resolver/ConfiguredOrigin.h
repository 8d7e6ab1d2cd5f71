// A service origin given by the user (--origin, or at build time): checked once, for every
// front end alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// A host name (letters, digits, "-", ".", "_"), an IPv4 address or a bracketed IPv6 literal,
// with an optional port from 1 to 65535.
[[nodiscard]] bool is_host_and_port(std::string_view text);

// An http(s) scheme (any letter case) and a host, with an optional port and no path, query,
// fragment or user part; one trailing "/" is dropped. nullopt when it is anything else.
[[nodiscard]] std::optional<std::string> checked_origin(std::string_view origin);

}  // namespace vintrel
