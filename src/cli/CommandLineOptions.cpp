// Long options take "--name value" and "--name=value"; short ones "-j 8", "-j8", and flags may
// be bundled ("-dv"). "--" ends the options; a lone "-" is an operand. A later option of the
// same name overrides an earlier one.
#include "CommandLineOptions.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "Aria2HandOff.h"
#include "TerminalText.h"
#include "vintrel/http/HttpAddress.h"
#include "vintrel/resolver/ConfiguredOrigin.h"
#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

// One identifier per row of option_specs; apply switches on it to store the value.
enum class OptionId {
    help,
    version,
    origin,
    input,
    json,
    verbose,
    timeout,
    proxy,
    proxy_user,
    jobs,
    download,
    output_dir,
    force,
    quiet,
    connections,
    aria2,
    aria2_rpc,
    aria2_secret,
};

// One row of the option table: the long name, an optional one-letter alias, and whether a value
// follows.
struct OptionSpec {
    std::string_view long_name;
    char short_name;  // 0: none
    bool takes_value;
    OptionId id;
};

// The size 18 must match the number of rows. find_long and find_short search the rows in order and
// return the first match.
constexpr std::array<OptionSpec, 18> option_specs = {{
    {"help", 'h', false, OptionId::help},
    {"version", 0, false, OptionId::version},
    {"origin", 0, true, OptionId::origin},
    {"input", 'i', true, OptionId::input},
    {"json", 0, false, OptionId::json},
    {"verbose", 'v', false, OptionId::verbose},
    {"timeout", 0, true, OptionId::timeout},
    {"proxy", 0, true, OptionId::proxy},
    {"proxy-user", 0, true, OptionId::proxy_user},
    {"jobs", 'j', true, OptionId::jobs},
    {"download", 'd', false, OptionId::download},
    {"output-dir", 'o', true, OptionId::output_dir},
    {"force", 0, false, OptionId::force},
    {"quiet", 'q', false, OptionId::quiet},
    {"connections", 'x', true, OptionId::connections},
    {"aria2", 0, false, OptionId::aria2},
    {"aria2-rpc", 0, true, OptionId::aria2_rpc},
    {"aria2-secret", 0, true, OptionId::aria2_secret},
}};

// The match is exact and case-sensitive, so "--Help" is unknown. The caller has already cut off
// any "=value".
const OptionSpec* find_long(std::string_view name) {
    for (const OptionSpec& spec : option_specs) {
        if (spec.long_name == name) {
            return &spec;
        }
    }
    return nullptr;
}

const OptionSpec* find_short(char name) {
    for (const OptionSpec& spec : option_specs) {
        // The 0 test keeps a NUL byte inside a bundle from matching the rows that have no short
        // name.
        if (spec.short_name != 0 && spec.short_name == name) {
            return &spec;
        }
    }
    return nullptr;
}

// Messages always use the long name, so a bad "-j" value is reported under '--jobs'.
std::string option_label(const OptionSpec& spec) {
    return "'--" + std::string(spec.long_name) + "'";
}

// A whole number from `low` to `high`, written with digits only.
std::optional<int32_t> bounded_number(std::string_view text, int32_t low, int32_t high) {
    // Requiring digits only refuses signs, blanks and hex forms, so "+4", " 4" and "0x4" all fail.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The number is read into 64 bits so that a long input can still be compared with the bounds.
    // Digits beyond the 64-bit range make from_chars report an error, which is refused too.
    // Example: with bounds 1 to 32, "33" is refused and "08" gives 8.
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// "host", "host:port", "[v6]" or "[v6]:port"; the port 1 to 65535.
// A proxy as libcurl takes it: "[scheme://][user:password@]host[:port][/]" with scheme http,
// https, socks4, socks4a, socks5 or socks5h. Credentials go in --proxy-user instead.
bool is_proxy_address(std::string_view text) {
    std::string_view rest = text;
    if (const size_t separator = text.find("://"); separator != std::string_view::npos) {
        static constexpr std::array<std::string_view, 6> schemes = {"http",    "https",  "socks4",
                                                                    "socks4a", "socks5", "socks5h"};
        const std::string scheme = ascii_lowered(text.substr(0, separator));
        if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) {
            return false;
        }
        rest = text.substr(separator + 3);
    }
    // Only one trailing slash is dropped; everything else after the scheme must satisfy
    // is_host_and_port.
    if (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    return is_host_and_port(rest);
}

// Walks the arguments once, keeping its position in index_ so that next_value can consume the
// argument after an option. The walk stops at the first usage error, or as soon as help or version
// is chosen. In either case the remaining arguments are left unread, and the combination checks
// are skipped.
class Parser {
public:
    Parser(std::span<const std::string_view> arguments, std::string_view default_origin)
        : arguments_(arguments) {
        // The default origin is stored first so that a later --origin replaces it. origin_given_
        // records that the command line set it.
        parse_.options.origin = std::string(default_origin);
    }

    CommandLineParse run() {
        bool options_ended = false;
        // The stop conditions make order matter. "-h --bogus" shows the help without an error,
        // while "--bogus -h" reports the unknown option.
        for (index_ = 0; index_ < arguments_.size() && parse_.ok() && !finished(); ++index_) {
            const std::string_view argument = arguments_[index_];
            // "-" and "" are shorter than 2, so they are operands. So is everything after "--",
            // even text that starts with '-'.
            if (options_ended || argument.size() < 2 || argument[0] != '-') {
                parse_.options.addresses.emplace_back(argument);
            } else if (argument == "--") {
                options_ended = true;
            } else if (argument.starts_with("--")) {
                long_option(argument.substr(2));
            } else {
                short_options(argument.substr(1));
            }
        }
        // Combinations are checked only when every argument was read without error and the action
        // is still resolve.
        if (parse_.ok() && !finished()) {
            check_combination();
        }
        // parse_ is moved out, so each Parser yields its result once; parse_command_line builds a
        // fresh Parser per call.
        return std::move(parse_);
    }

private:
    // Help and version change the action away from resolve, which ends parsing at once.
    bool finished() const { return parse_.options.action != CommandLineOptions::Action::resolve; }

    // Only the first message is kept, so the error shown is the one for the earliest bad argument.
    void fail(std::string message) {
        if (parse_.ok()) {
            parse_.usage_error = std::move(message);
        }
    }

    // The value after the option's own argument, or nullopt (and a usage error) at the end.
    std::optional<std::string_view> next_value(const OptionSpec& spec) {
        // When the option is the last argument, as in a trailing "--jobs", the result is "option
        // '--jobs' needs a value". Otherwise index_ moves onto the value, and the loop's ++ then
        // steps past it.
        if (index_ + 1 >= arguments_.size()) {
            fail("option " + option_label(spec) + " needs a value");
            return std::nullopt;
        }
        return arguments_[++index_];
    }

    void long_option(std::string_view body) {
        const size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const OptionSpec* spec = find_long(name);
        if (!spec) {
            fail("unknown option '--" + terminal_safe(name) + "'");
            return;
        }
        // An '=' after a flag, as in "--json=1", is an error rather than being ignored.
        if (equals != std::string_view::npos) {
            if (!spec->takes_value) {
                fail("option " + option_label(*spec) + " takes no value");
                return;
            }
            apply(*spec, body.substr(equals + 1));
            return;
        }
        // The next argument is taken as it stands, even if it starts with '-': "--origin -v" sets
        // the origin to "-v".
        if (!spec->takes_value) {
            apply(*spec, {});
        } else if (const std::optional<std::string_view> value = next_value(*spec)) {
            apply(*spec, *value);
        }
    }

    // Letters apply left to right, and the first letter that takes a value ends the bundle. "-dj8"
    // sets download and jobs 8, while "-jd" passes "d" to jobs, which fails.
    void short_options(std::string_view bundle) {
        for (size_t i = 0; i < bundle.size() && parse_.ok() && !finished(); ++i) {
            const OptionSpec* spec = find_short(bundle[i]);
            if (!spec) {
                fail("unknown option '-" + terminal_safe(bundle.substr(i, 1)) + "'");
                return;
            }
            if (!spec->takes_value) {
                apply(*spec, {});
                continue;
            }
            // The rest of the bundle is the value ("-j8"); otherwise the next argument is ("-j
            // 8").
            if (i + 1 < bundle.size()) {
                apply(*spec, bundle.substr(i + 1));
            } else if (const std::optional<std::string_view> value = next_value(*spec)) {
                apply(*spec, *value);
            }
            // The function returns here even when next_value failed, since fail has already
            // recorded the error.
            return;
        }
    }

    // value is empty for flags and for a "--name=" written with nothing after the '='.
    void apply(const OptionSpec& spec, std::string_view value) {
        CommandLineOptions& options = parse_.options;
        // Only the free-text options use needs_text. The numeric and address options refuse an
        // empty value through their own checks.
        const auto needs_text = [&] {
            if (value.empty()) {
                fail("option " + option_label(spec) + " needs a value");
                return false;
            }
            return true;
        };
        switch (spec.id) {
            case OptionId::help:
                options.action = CommandLineOptions::Action::show_help;
                break;
            case OptionId::version:
                options.action = CommandLineOptions::Action::show_version;
                break;
            // The origin is stored without a check here. check_combination vets it once all
            // arguments are read, because it may also be the default.
            case OptionId::origin:
                options.origin = std::string(value);
                origin_given_ = true;
                break;
            case OptionId::input:
                if (needs_text()) {
                    options.input_file = std::string(value);
                }
                break;
            case OptionId::json:
                options.json = true;
                break;
            case OptionId::verbose:
                options.verbose = true;
                break;
            case OptionId::timeout:
                if (const auto seconds = bounded_number(value, 1, max_timeout_seconds)) {
                    options.timeout_seconds = *seconds;
                } else {
                    fail("option '--timeout' needs a whole number of seconds from 1 to " +
                         std::to_string(max_timeout_seconds) + ", not '" + terminal_safe(value) +
                         "'");
                }
                break;
            case OptionId::proxy:
                if (!is_proxy_address(value)) {
                    fail(
                        "option '--proxy' needs a proxy address such as http://host:port or "
                        "socks5://host:port, not '" +
                        terminal_safe(value) + "'");
                } else {
                    options.proxy = std::string(value);
                }
                break;
            // The split is at the first colon, so the password may hold colons. "u:p:q" gives user
            // "u" and password "p:q", "u" alone gives an empty password, and ":p" fails.
            case OptionId::proxy_user: {
                const size_t colon = value.find(':');
                const std::string_view user = value.substr(0, colon);
                if (user.empty()) {
                    fail("option '--proxy-user' needs USER or USER:PASSWORD");
                    break;
                }
                options.proxy_user = std::string(user);
                options.proxy_password = colon == std::string_view::npos
                                             ? std::string()
                                             : std::string(value.substr(colon + 1));
                break;
            }
            case OptionId::jobs:
                if (const auto jobs = bounded_number(value, 1, max_jobs)) {
                    options.jobs = *jobs;
                } else {
                    fail("option '--jobs' needs a whole number from 1 to " +
                         std::to_string(max_jobs) + ", not '" + terminal_safe(value) + "'");
                }
                break;
            case OptionId::download:
                options.download = true;
                break;
            case OptionId::output_dir:
                if (needs_text()) {
                    options.output_dir = std::string(value);
                }
                break;
            case OptionId::force:
                options.force = true;
                break;
            case OptionId::quiet:
                options.quiet = true;
                break;
            case OptionId::connections:
                if (const auto connections = bounded_number(value, 1, max_connections)) {
                    options.connections = *connections;
                } else {
                    fail("option '--connections' needs a whole number from 1 to " +
                         std::to_string(max_connections) + ", not '" + terminal_safe(value) + "'");
                }
                break;
            case OptionId::aria2:
                options.aria2 = true;
                break;
            case OptionId::aria2_rpc:
                if (!is_aria2_rpc_url(value)) {
                    fail(
                        "option '--aria2-rpc' needs aria2's JSON-RPC address, such as "
                        "http://127.0.0.1:6800/jsonrpc, not '" +
                        terminal_safe(value) + "'");
                } else {
                    options.aria2_rpc = std::string(value);
                }
                break;
            // needs_text runs first, so an empty secret is reported as a missing value. The UTF-8
            // check follows because the secret goes into the JSON-RPC body through json_string.
            case OptionId::aria2_secret:
                if (needs_text()) {
                    if (!is_valid_utf8(value)) {
                        fail("option '--aria2-secret' needs text in UTF-8");
                    } else {
                        options.aria2_secret = std::string(value);
                    }
                }
                break;
        }
    }

    void check_combination() {
        CommandLineOptions& options = parse_.options;
        // Each check returns on failure, so only the first conflict in this order is reported.
        if (options.input_file && !options.addresses.empty()) {
            fail("give the addresses either as arguments or with '--input', not both");
            return;
        }
        if (!options.proxy_user.empty() && options.proxy.empty()) {
            fail("option '--proxy-user' needs '--proxy'");
            return;
        }
        if (!check_aria2()) {
            return;
        }
        // Nothing is checked when the origin kept an empty default. An origin set on the command
        // line is always checked, even an empty one.
        if (!origin_given_ && options.origin.empty()) {
            return;  // each share page's own origin
        }
        // The form returned by checked_origin replaces the text that was given.
        if (const std::optional<std::string> origin = checked_origin(options.origin)) {
            options.origin = *origin;
        } else {
            fail(
                "option '--origin' needs an http or https scheme and a host, with no path: "
                "not '" +
                terminal_safe(options.origin) + "'");
        }
    }

    // The hand-off to aria2 takes the place of the other outputs.
    bool check_aria2() {
        // The branches are tried in order and only the first conflict is reported. "--aria2 --json
        // --download" reports the download conflict. "--aria2-rpc" combined with "--json" passes
        // all of them.
        const CommandLineOptions& options = parse_.options;
        const bool rpc = !options.aria2_rpc.empty();
        if (!options.aria2_secret.empty() && !rpc) {
            fail("option '--aria2-secret' needs '--aria2-rpc'");
        } else if (options.aria2 && rpc) {
            fail("give either '--aria2' or '--aria2-rpc', not both");
        } else if ((options.aria2 || rpc) && options.download) {
            fail("'--download' and the hand-off to aria2 exclude each other");
        } else if (options.aria2 && options.json) {
            fail("'--aria2' prints an aria2 input file and cannot be combined with '--json'");
        }
        return parse_.ok();
    }

    std::span<const std::string_view> arguments_;
    size_t index_ = 0;
    bool origin_given_ = false;
    CommandLineParse parse_;
};

}  // namespace

// The result holds either the options or a usage_error; help and version set the action and skip
// all combination checks.
CommandLineParse parse_command_line(std::span<const std::string_view> arguments,
                                    std::string_view default_origin) {
    return Parser(arguments, default_origin).run();
}

std::string help_text(std::string_view default_origin) {
    std::string text =
        "Usage: vintrel-resolve [OPTION ...] [ADDRESS ...]\n"
        "Turns share addresses into direct download addresses.\n"
        "\n"
        "Each ADDRESS is resolved in turn; without any, each line of standard input (or of\n"
        "--input FILE) that is not blank is. An ADDRESS or line may be a whole pasted share\n"
        "message: its first http:// or https:// address is taken. Direct addresses are\n"
        "printed on standard output, one line each, in input order; an address that fails is\n"
        "reported on standard error with the step that failed and the reason.\n"
        "\n"
        "Input and output:\n"
        "  -i, --input FILE       read the addresses from FILE, one a line; '-' is standard\n"
        "                         input\n"
        "      --json             print one JSON object per line for every address, in input\n"
        "                         order: \"address\", \"ok\", then \"direct_address\", or "
        "\"step\"\n"
        "                         and \"reason\", and \"ms\"; failures then go only there\n"
        "  -v, --verbose          report each exchange on standard error as it happens:\n"
        "                         method, address, status, bytes, milliseconds, and whether\n"
        "                         the connection was reused\n"
        "\n"
        "The service and the network:\n"
        "      --origin ORIGIN    scheme and host of the service, such as\n"
        "                         https://host.example, for a service whose share pages\n"
        "                         live elsewhere (default: ";
    // An empty default is described as the share page's own origin, which matches
    // check_combination leaving an empty default origin unchecked.
    text += default_origin.empty() ? "the share page's own" : default_origin;
    text +=
        ")\n"
        "      --timeout SECONDS  time-out of each step of every exchange: name resolution,\n"
        "                         connecting, sending, receiving (default: 15)\n"
        "      --proxy URL        go through this proxy: http://, https://, socks5:// or\n"
        "                         socks5h:// and host:port; without it no proxy is used,\n"
        "                         whatever the environment says\n"
        "      --proxy-user USER[:PASSWORD]\n"
        "                         credentials for the proxy\n"
        "\n"
        "Batches and downloads:\n"
        "  -j, --jobs N           resolve up to N addresses at once, 1 to 32 (default: 4);\n"
        "                         results still come out in input order\n"
        "  -d, --download         download each file after resolving its address\n"
        "  -o, --output-dir DIR   save downloads in DIR (default: the current folder)\n"
        "  -x, --connections N    fetch each file over up to N connections at once, 1 to 16\n"
        "                         (default: 4), when its server serves ranges and it is at\n"
        "                         least 4 MiB\n"
        "      --force            overwrite an existing file instead of picking a new name\n"
        "  -q, --quiet            show no download progress\n"
        "\n"
        "Handing the files to aria2:\n"
        "      --aria2            print an aria2 input file in place of the addresses: each\n"
        "                         direct address with the header lines the file server\n"
        "                         expects and the file's name, for 'aria2c -i -'\n"
        "      --aria2-rpc URL    add each direct address to the aria2 running at URL (its\n"
        "                         JSON-RPC address, such as http://127.0.0.1:6800/jsonrpc)\n"
        "                         and print its GID; reached directly, never through --proxy\n"
        "      --aria2-secret SECRET\n"
        "                         the secret that aria2 was started with (--rpc-secret)\n"
        "\n"
        "  -h, --help             show this help and exit\n"
        "      --version          show the version and exit\n"
        "\n"
        "'--' ends the options. Every option also takes the form --option=value.\n"
        "\n"
        "Exit status: 0 when every address resolved, 1 when at least one failed, 2 for a usage\n"
        "error.\n";
    return text;
}

}  // namespace vintrel
