/*
 * Checks a user-given service origin: checked_origin strips an http or https scheme and one
 * trailing slash, then is_host_and_port splits off an optional port and checks the host's
 * characters or a bracketed IPv6 literal. The origin comes back as given, minus that slash, or
 * nullopt on any failure.
 */
#include "vintrel/resolver/ConfiguredOrigin.h"

#include <algorithm>
#include <charconv>

#include "vintrel/http/HttpAddress.h"

namespace vintrel {

namespace {

bool is_host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// from_chars must consume the whole text, so "80x", an empty port and a leading "+" all fail; "0"
// and "65536" fail the range check.
bool is_port(std::string_view text) {
    int32_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc{} && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

}  // namespace

bool is_host_and_port(std::string_view text) {
    std::string_view host = text;
    std::string_view port;
    if (text.starts_with('[')) {
        const size_t close = text.find(']');
        // The literal between the brackets needs at least two characters, so "[::]" passes and
        // "[]" or "[:]" does not.
        if (close == std::string_view::npos || close < 3) {
            return false;
        }
        const std::string_view literal = text.substr(1, close - 1);
        if (!std::all_of(literal.begin(), literal.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                       c == ':' || c == '.';
            })) {
            return false;
        }
        host = {};
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return false;
            }
            port = rest.substr(1);
            if (!is_port(port)) {
                return false;
            }
        }
        return true;
    }
    // The last colon splits off the port, so "host:8080" gives port 8080, while "a:b:80" leaves
    // "a:b" as the host, which the character check rejects.
    if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!is_port(port)) {
            return false;
        }
    }
    return !host.empty() && std::all_of(host.begin(), host.end(), is_host_character) &&
           !host.starts_with('.') && !host.starts_with('-');
}

std::optional<std::string> checked_origin(std::string_view origin) {
    size_t scheme_length = 0;
    if (is_https_address(origin)) {
        scheme_length = 8;
    } else if (is_http_address(origin)) {
        scheme_length = 7;
    } else {
        return std::nullopt;
    }
    std::string_view authority = origin.substr(scheme_length);
    if (authority.ends_with('/')) {
        authority.remove_suffix(1);
    }
    if (!is_host_and_port(authority)) {
        return std::nullopt;
    }
    return std::string(origin.substr(0, scheme_length + authority.size()));
}

}  // namespace vintrel
