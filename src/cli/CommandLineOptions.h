// The options of vintrel-resolve, parsed into one plain struct. Parsing touches no file, no
// stream and no network: a usage error comes back as its message, for main to print.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

inline constexpr int32_t default_jobs = 4;
inline constexpr int32_t max_jobs = 32;
inline constexpr int32_t default_connections = 4;
inline constexpr int32_t max_connections = 16;
// The longest time-out whose milliseconds still fit a 32-bit integer.
inline constexpr int32_t max_timeout_seconds = 2147483;

struct CommandLineOptions {
    enum class Action { resolve, show_help, show_version };
    Action action = Action::resolve;

    std::vector<std::string> addresses;     // the operands, in order
    std::optional<std::string> input_file;  // --input; "-" is standard input
    std::string origin;                     // checked, without a trailing "/"; empty: none

    int32_t jobs = default_jobs;  // --jobs, 1 to max_jobs
    bool download = false;        // --download
    std::string output_dir = ".";
    int32_t connections = default_connections;  // --connections, 1 to max_connections
    bool force = false;                         // overwrite existing files when downloading
    bool quiet = false;                         // no progress

    bool aria2 = false;        // --aria2: an aria2 input-file entry per address
    std::string aria2_rpc;     // --aria2-rpc: aria2's JSON-RPC address; empty: none
    std::string aria2_secret;  // --aria2-secret

    bool json = false;     // one JSON object per line per address
    bool verbose = false;  // each exchange on standard error

    int32_t timeout_seconds = 0;  // 0: the request's default, 15 s for each time-out
    std::string proxy;            // empty: no proxy, whatever the environment says
    std::string proxy_user;
    std::string proxy_password;
};

struct CommandLineParse {
    CommandLineOptions options;
    std::string usage_error;  // empty when the command line is sound

    [[nodiscard]] bool ok() const { return usage_error.empty(); }
};

// `arguments` leaves out the program name. `default_origin` is used when --origin is not given;
// when both are empty the run has no origin, and each share page's own origin is the service's.
[[nodiscard]] CommandLineParse parse_command_line(std::span<const std::string_view> arguments,
                                                  std::string_view default_origin);

// The text of --help; it names the default origin, if there is one.
[[nodiscard]] std::string help_text(std::string_view default_origin);

}  // namespace vintrel
