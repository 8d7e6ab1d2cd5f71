/*
 * Parses vintrel-serve's command line in one pass, filling ServeOptions as it goes and returning
 * at the first bad option with its message in usage_error. Numeric options come from one table of
 * bounds and field pointers. String options are checked as they are read, except --listen, which
 * is parsed once after the loop so that only its last value, or the default, is checked. Also
 * builds the --help text.
 */
#include "ServeOptions.h"

#include <charconv>

#include "vintrel/resolver/AddressBytes.h"
#include "vintrel/resolver/ConfiguredOrigin.h"
#include "vintrel/text/Utf8.h"

namespace vintrel {

namespace {

bool bounded(std::string_view text, int32_t low, int32_t high, int32_t& value) {
    // from_chars takes no leading '+' or space, and the end check rejects trailing text: "12x"
    // stops at 'x' and fails.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() &&
           value >= low && value <= high;
}

// An http(s) scheme and a host with an optional port: nothing after the authority but one "/".
struct Numeric {
    std::string_view name;
    int32_t low;
    int32_t high;
    // A pointer to member, so the one loop in parse_serve_options can store into whichever field
    // the option names.
    int32_t ServeOptions::*field;
};

// Each row gives the inclusive range bounded() checks; the error message quotes the same two
// numbers.
constexpr Numeric numeric_options[] = {
    {"--rate", 0, 1000000, &ServeOptions::rate},
    {"--cache-seconds", 0, 86400 * 365, &ServeOptions::cache_seconds},
    {"--max-inflight", 1, 10000, &ServeOptions::max_inflight},
    {"--timeout", 1, 2147483, &ServeOptions::timeout_seconds},
    {"--max-connections", 16, 1000000, &ServeOptions::max_connections},
    {"--client-timeout", 1, 3600, &ServeOptions::client_seconds},
};

}  // namespace

ServeParse parse_serve_options(std::span<const std::string_view> arguments) {
    ServeParse parse;
    ServeOptions& options = parse.options;
    // Returns a copy of parse with the message set, so each failing branch ends the whole parse
    // with `return fail(...)`.
    const auto fail = [&parse](std::string message) {
        parse.usage_error = std::move(message);
        return parse;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string_view name = arguments[i];
        std::string_view value;
        bool has_value = false;
        // Only a "--" name is split at '=': "--rate=5" gives name "--rate" and value "5", while
        // "--rate=" gives an empty value that then fails as a number.
        if (const size_t equals = name.find('='); name.starts_with("--") && equals != name.npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }
        const auto take_value = [&]() {
            // Takes the next argument whatever it looks like and advances i past it, so "--rate
            // --listen" reads "--listen" as the rate and fails.
            if (!has_value && i + 1 < arguments.size()) {
                value = arguments[++i];
                has_value = true;
            }
            return has_value;
        };
        // Computed before matching so that every message shows the name made safe for the
        // terminal.
        const std::string shown = terminal_safe(name);
        if (name == "--help" || name == "-h") {
            // Parsing goes on after --help or --version, so a later bad option still gives a usage
            // error, and the last of these actions wins.
            options.action = ServeOptions::Action::show_help;
            continue;
        }
        if (name == "--version") {
            options.action = ServeOptions::Action::show_version;
            continue;
        }
        if (name == "--allow-private") {
            // Any value after '=' is ignored here.
            options.allow_private = true;
            continue;
        }
        bool numeric = false;
        for (const Numeric& option : numeric_options) {
            if (name != option.name) {
                continue;
            }
            numeric = true;
            // bounded() may write the field before its range check fails; the failure returns at
            // once with usage_error set.
            if (!take_value() || !bounded(value, option.low, option.high, options.*option.field)) {
                return fail("option '" + shown + "' needs a whole number from " +
                            std::to_string(option.low) + " to " + std::to_string(option.high));
            }
        }
        if (numeric) {
            continue;
        }
        if (name == "--listen" || name == "--origin" || name == "--proxy" ||
            name == "--trust-proxy") {
            if (!take_value()) {
                return fail("option '" + shown + "' needs a value");
            }
            const std::string text(value);
            if (name == "--listen") {
                options.listen = text;
            } else if (name == "--origin") {
                // What checked_origin returns is stored, not the text as given.
                const std::optional<std::string> origin = checked_origin(value);
                if (!origin) {
                    return fail(
                        "option '--origin' needs an http or https scheme and a host, "
                        "with no path: not '" +
                        terminal_safe(value) + "'");
                }
                options.origin = *origin;
            } else if (name == "--proxy") {
                // The proxy text is kept as given; nothing here checks it.
                options.proxy = text;
            } else {
                const std::optional<AddressRange> range = AddressRange::parse(value);
                if (!range) {
                    return fail(
                        "option '--trust-proxy' needs an IP address or a network such "
                        "as 10.0.0.0/8: not '" +
                        terminal_safe(value) + "'");
                }
                options.trusted_proxies.push_back(*range);
            }
            continue;
        }
        // Anything not matched above, including a bare argument without dashes, is an unknown
        // option.
        return fail("unknown option '" + shown + "'");
    }
    // Runs even when help or version was asked for, so a bad --listen is reported in those cases
    // too.
    const std::optional<ListenAddress> listen = parse_listen_address(options.listen);
    if (!listen) {
        return fail(
            "option '--listen' needs ADDRESS:PORT, such as 127.0.0.1:8080 or [::1]:8080: "
            "not '" +
            terminal_safe(options.listen) + "'");
    }
    options.listen_address = *listen;
    return parse;
}

std::string serve_help_text(std::string_view default_origin) {
    // An empty default_origin is shown as each share page's own origin.
    return "Usage: vintrel-serve [OPTION ...]\n"
           "Resolves share addresses for clients over HTTP.\n"
           "\n"
           "  GET /resolve?url=SHARE    200 and JSON with \"direct_address\", or the failure\n"
           "  GET /download?url=SHARE   302 to the direct address\n"
           "  GET /healthz              200 while the service runs\n"
           "  GET /metrics              Prometheus text exposition\n"
           "\n"
           "Options:\n"
           "      --listen ADDR:PORT     where to listen (default 127.0.0.1:8080; [::1]:8080 for\n"
           "                             IPv6)\n"
           "      --origin ORIGIN        the service's scheme and host (default " +
           (default_origin.empty() ? std::string("each share page's own")
                                   : std::string(default_origin)) +
           ")\n"
           "      --allow-private        let share addresses, redirects and file servers be on\n"
           "                             loopback, private, link-local or unique-local addresses\n"
           "      --rate N               requests per second per client (IPv6: per /56); 0 for no\n"
           "                             limit (default 10)\n"
           "      --trust-proxy ADDR     read the client from X-Forwarded-For when the request\n"
           "                             comes from ADDR (an address or a network; repeatable)\n"
           "      --cache-seconds S      keep each direct address S seconds (default 300; 0 keeps\n"
           "                             none)\n"
           "      --max-inflight N       resolutions at once (default 64); more are answered 503\n"
           "      --timeout SECONDS      each time-out of each exchange (default 15)\n"
           "      --proxy URL            send every exchange through this proxy\n"
           "      --max-connections N    client connections at once (default 4096, and no more\n"
           "                             than the open-file limit allows)\n"
           "      --client-timeout S     seconds a client has to send a request, or may stay idle\n"
           "                             (default 10)\n"
           "  -h, --help                 show this help and exit\n"
           "      --version              show the version and exit\n"
           "\n"
           "SIGTERM stops accepting, finishes what is in flight and exits with status 0.\n";
}

}  // namespace vintrel
