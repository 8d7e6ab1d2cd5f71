// vintrel-resolve: the share-link resolution for scripts and batches. Addresses come from
// the arguments or, when there are none, one per line from standard input or --input FILE;
// each direct address goes to standard output, each failure to standard error with its reason
// (or both as JSON lines on standard output under --json).
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLineOptions.h"
#include "ResultReport.h"
#include "TerminalText.h"
#include "vintrel/http/ExchangeObserver.h"
#include "vintrel/resolver/ShareLinkResolver.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

constexpr int exit_all_resolved = 0;
constexpr int exit_some_failed = 1;
constexpr int exit_usage = 2;

// Hands the address to the resolver; the outcome comes back as a value.
class CommandLineFrontEnd : public ResolutionFrontEnd {
public:
    explicit CommandLineFrontEnd(Text address) : address_(std::move(address)) {}

    Text shared_address() const override { return address_; }
    void show_message(const Text&) override {}
    void set_output_text(const Text&) override {}

private:
    Text address_;
};

int usage_error(const std::string& message) {
    std::cerr << "vintrel-resolve: " << message << "\n"
              << "Try 'vintrel-resolve --help' for more information.\n";
    return exit_usage;
}

// A UTF-8 value as Text, or false when code page 936 cannot hold it unchanged.
bool exact_text(const std::string& utf8, Text& text) {
    text = utf8_to_text(utf8);
    return text_to_utf8(text) == utf8;
}

class Run {
public:
    Run(const CommandLineOptions& options, RequestSettings settings)
        : options_(options),
          origin_(utf8_to_text(options.origin)),
          settings_(std::move(settings)) {}

    // Resolves one address given in UTF-8 and reports it.
    void resolve_and_report(const std::string& address) {
        CommandLineFrontEnd front_end(utf8_to_text(address));
        const auto start = std::chrono::steady_clock::now();
        const ResolutionOutcome outcome = resolve_share_link(front_end, origin_, settings_);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        all_resolved_ = outcome.resolved() && all_resolved_;
        if (options_.json) {
            std::cout << json_result_line(address, outcome, elapsed.count()) << '\n' << std::flush;
        } else if (outcome.resolved()) {
            std::cout << outcome.direct_address << '\n' << std::flush;
        } else {
            std::cerr << failure_line(address, outcome) << '\n' << std::flush;
        }
    }

    // Every non-empty line, a CR before its LF dropped.
    void resolve_lines(std::istream& input) {
        std::string line;
        while (std::getline(input, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                resolve_and_report(line);
            }
        }
    }

    void fail() { all_resolved_ = false; }
    [[nodiscard]] bool all_resolved() const { return all_resolved_; }

private:
    const CommandLineOptions& options_;
    const Text origin_;
    const RequestSettings settings_;
    bool all_resolved_ = true;
};

}  // namespace

}  // namespace vintrel

int main(int argc, char** argv) {
    using namespace vintrel;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const CommandLineParse parse = parse_command_line(arguments, VINTREL_SERVICE_ORIGIN);
    if (!parse.ok()) {
        return usage_error(parse.usage_error);
    }
    const CommandLineOptions& options = parse.options;
    switch (options.action) {
        case CommandLineOptions::Action::show_help:
            std::cout << help_text(VINTREL_SERVICE_ORIGIN);
            return exit_all_resolved;
        case CommandLineOptions::Action::show_version:
            std::cout << "vintrel-resolve " VINTREL_VERSION "\n";
            return exit_all_resolved;
        case CommandLineOptions::Action::resolve:
            break;
    }

    RequestSettings settings;
    settings.timeout_seconds = options.timeout_seconds;
    settings.proxy_address = utf8_to_text(options.proxy);
    if (!exact_text(options.proxy_user, settings.proxy_user) ||
        !exact_text(options.proxy_password, settings.proxy_password)) {
        return usage_error("the '--proxy-user' value holds characters that cannot be sent");
    }
    if (options.verbose) {
        set_exchange_observer([](const ExchangeRecord& record) {
            std::cerr << exchange_line(record) << '\n' << std::flush;
        });
    }

    Run run(options, std::move(settings));
    if (!options.addresses.empty()) {
        for (const std::string& address : options.addresses) {
            run.resolve_and_report(address);
        }
    } else {
        const bool from_file = options.input_file && *options.input_file != "-";
        const std::string name = from_file ? terminal_safe(*options.input_file) : "standard input";
        std::ifstream file;
        if (from_file) {
            std::error_code error;
            if (std::filesystem::is_directory(*options.input_file, error)) {
                std::cerr << "vintrel-resolve: cannot read '" << name << "': it is a folder\n";
                return exit_usage;
            }
            file.open(*options.input_file, std::ios::binary);
            if (!file.is_open()) {
                std::cerr << "vintrel-resolve: cannot read '" << name
                          << "': " << std::strerror(errno) << '\n';
                return exit_usage;
            }
        }
        std::istream& input = from_file ? file : std::cin;
        run.resolve_lines(input);
        if (input.bad()) {
            std::cerr << "vintrel-resolve: reading " << (from_file ? "'" + name + "'" : name)
                      << " failed\n";
            run.fail();
        }
    }
    return run.all_resolved() ? exit_all_resolved : exit_some_failed;
}
