// vintrel-resolve: the share-link resolution for scripts and batches. Addresses come from
// the arguments or, when there are none, one per line from standard input or --input FILE;
// each direct address goes to standard output, each failure to standard error with its reason
// (or both as JSON lines on standard output under --json).
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Aria2HandOff.h"
#include "CommandLineOptions.h"
#include "DownloadCommand.h"
#include "ResolutionRun.h"
#include "ResultReport.h"
#include "TerminalText.h"
#include "vintrel/http/ExchangeObserver.h"
#include "vintrel/platform/Console.h"
#include "vintrel/platform/Files.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// Exit statuses: 0 when every address resolved (and for --help and --version), 1 when any failed,
// 2 for a usage problem found before resolving.
constexpr int exit_all_resolved = 0;
constexpr int exit_some_failed = 1;
constexpr int exit_usage = 2;

// Writes the message and a pointer to --help on standard error, and gives back the usage status
// for main to return.
int usage_error(const std::string& message) {
    (void)write_to_standard_stream(stderr,
                                   "vintrel-resolve: " + message + "\n" +
                                       "Try 'vintrel-resolve --help' for more information.\n");
    return exit_usage;
}

// A UTF-8 value as Text, or false when code page 936 cannot hold it unchanged.
bool exact_text(const std::string& utf8, Text& text) {
    // The check is a round trip: a value that changes on its way to Text and back holds a
    // character the conversion cannot carry.
    text = utf8_to_text(utf8);
    return text_to_utf8(text) == utf8;
}

}  // namespace

}  // namespace vintrel

int main(int argc, char** argv) {
    using namespace vintrel;
    prepare_standard_streams();
    const std::vector<std::string> given = utf8_arguments(argc, argv);
    // Views into `given`, which lives until main returns.
    const std::vector<std::string_view> arguments(given.begin(), given.end());
    const CommandLineParse parse = parse_command_line(arguments, VINTREL_SERVICE_ORIGIN);
    if (!parse.ok()) {
        return usage_error(parse.usage_error);
    }
    const CommandLineOptions& options = parse.options;
    switch (options.action) {
        case CommandLineOptions::Action::show_help:
            (void)write_to_standard_stream(stdout, help_text(VINTREL_SERVICE_ORIGIN));
            return exit_all_resolved;
        case CommandLineOptions::Action::show_version:
            (void)write_to_standard_stream(stdout, "vintrel-resolve " VINTREL_VERSION "\n");
            return exit_all_resolved;
        case CommandLineOptions::Action::resolve:
            break;
    }

    RequestSettings settings;
    settings.timeout_seconds = options.timeout_seconds;
    settings.proxy_address = utf8_to_text(options.proxy);
    // Either credential failing the round trip stops the run with status 2 before any request is
    // made.
    if (!exact_text(options.proxy_user, settings.proxy_user) ||
        !exact_text(options.proxy_password, settings.proxy_password)) {
        return usage_error("the '--proxy-user' value holds characters that cannot be sent");
    }
    // Under --verbose every HTTP exchange gets one line on standard error, written by the observer
    // as it is reported.
    if (options.verbose) {
        set_exchange_observer([](const ExchangeRecord& record) {
            (void)write_to_standard_stream(stderr, exchange_line(record) + "\n");
        });
    }

    if (!options.aria2_rpc.empty()) {
        // A wrong address or secret shows once, before any share address is resolved.
        const Aria2Answer check =
            Aria2Rpc(options.aria2_rpc, options.aria2_secret, options.timeout_seconds).check();
        // A failed aria2 check fails the whole run with status 1 and its reason, escaped for the
        // terminal.
        if (!check.ok()) {
            std::cerr << "vintrel-resolve: " << terminal_safe(check.problem) << '\n';
            return exit_some_failed;
        }
    }

    if (options.download) {
        const DownloadSettings folder{.enabled = true,
                                      .output_dir = options.output_dir,
                                      .force = options.force,
                                      .quiet = options.quiet,
                                      .connections = static_cast<size_t>(options.connections)};
        // The folder is checked before anything is resolved, so an unusable output folder is a
        // usage error, with its name escaped.
        if (const std::optional<std::string> problem = output_folder_problem(folder)) {
            return usage_error("cannot save files in '" + terminal_safe(options.output_dir) +
                               "': " + *problem);
        }
        stop_downloads_on_interrupt();
    }

    ResolutionRun run(options, std::move(settings));
    const size_t jobs = static_cast<size_t>(options.jobs);
    // Addresses on the command line win: standard input and --input are read only when none were
    // given.
    if (!options.addresses.empty()) {
        size_t next = 0;
        // Hands out the arguments in order, one per call, and nullopt after the last. `next` is
        // captured by reference so the count carries over between calls.
        const auto next_argument = [&]() -> std::optional<std::string> {
            if (next >= options.addresses.size()) {
                return std::nullopt;
            }
            return options.addresses[next++];
        };
        run.resolve_all(next_argument, jobs);
    } else {
        // An --input of "-" reads standard input like no --input at all.
        const bool from_file = options.input_file && *options.input_file != "-";
        const std::string name = from_file ? terminal_safe(*options.input_file) : "standard input";
        std::ifstream file;
        if (from_file) {
            std::error_code error;
            const std::filesystem::path path = path_from_utf8(*options.input_file);
            // A folder is refused before the open, with its own message.
            if (std::filesystem::is_directory(path, error)) {
                (void)write_to_standard_stream(
                    stderr, "vintrel-resolve: cannot read '" + name + "': it is a folder\n");
                return exit_usage;
            }
            // Binary mode keeps the bytes as they are; next_line strips a CR before its LF itself.
            file.open(path, std::ios::binary);
            if (!file.is_open()) {
                (void)write_to_standard_stream(stderr, "vintrel-resolve: cannot read '" + name +
                                                           "': " + std::strerror(errno) + "\n");
                return exit_usage;
            }
        }
        std::istream& input = from_file ? file : std::cin;
        run.resolve_all([&input] { return next_line(input); }, jobs);
        // bad() tells a read error from a normal end of input. Addresses read before it were
        // already handled, and the run's status becomes 1.
        if (input.bad()) {
            (void)write_to_standard_stream(
                stderr,
                "vintrel-resolve: reading " + (from_file ? "'" + name + "'" : name) + " failed\n");
            run.fail();
        }
    }
    // An interrupted download decides the status before the per-address result does.
    if (download_interrupted()) {
        return exit_interrupted;
    }
    return run.all_resolved() ? exit_all_resolved : exit_some_failed;
}
