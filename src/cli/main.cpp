// vintrel-resolve: the share-link resolution for scripts and batches. Addresses come from
// the arguments or, when there are none, one per line from standard input; each direct
// address goes to standard output, each failure to standard error with its reason.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "ResultOutput.h"
#include "vintrel/resolver/ShareLinkResolver.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

constexpr int exit_all_resolved = 0;
constexpr int exit_some_failed = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage_text =
    "Usage: vintrel-resolve [--origin ORIGIN] [ADDRESS ...]\n"
    "Turns share addresses into direct download addresses.\n"
    "\n"
    "Each ADDRESS is resolved in turn; without any, each non-empty line of standard input is.\n"
    "Direct addresses are printed on standard output, one line each, in input order; an\n"
    "address that fails is reported on standard error with the reason.\n"
    "\n"
    "  --origin ORIGIN  scheme and host of the service (default: " VINTREL_SERVICE_ORIGIN
    ")\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when every address resolved, 1 when at least one failed, 2 for a usage "
    "error.\n";

// Hands the address to the resolver; the outcome comes back as a value.
class CommandLineFrontEnd : public ResolutionFrontEnd {
public:
    explicit CommandLineFrontEnd(std::string address)
        : address_(utf8_to_text(address)), address_bytes_(std::move(address)) {}

    Text shared_address() const override { return address_; }
    std::string shared_address_bytes() const override { return address_bytes_; }
    void show_message(const Text&) override {}
    void set_output_text(const Text&) override {}

private:
    Text address_;
    std::string address_bytes_;  // requested byte for byte
};

// Resolves one address (bytes as given) and reports it; true when it resolved. A result that
// could not be written ends the program at once.
bool resolve_and_report(const std::string& address, const Text& origin) {
    CommandLineFrontEnd front_end(address);
    const ResolutionOutcome outcome = resolve_share_link(front_end, origin);
    if (!ResultOutput(stdout, stderr).report(address, outcome)) {
        std::exit(exit_write_failed);
    }
    return outcome.resolved();
}

int usage_error(const std::string& message) {
    std::cerr << "vintrel-resolve: " << message << "\n"
              << "Try 'vintrel-resolve --help' for more information.\n";
    return exit_usage;
}

}  // namespace

}  // namespace vintrel

int main(int argc, char** argv) {
    using namespace vintrel;
    std::string origin = VINTREL_SERVICE_ORIGIN;
    std::vector<std::string> addresses;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (options_ended || argument.empty() || argument[0] != '-' || argument == "-") {
            addresses.emplace_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--help" || argument == "-h") {
            std::cout << usage_text;
            return exit_all_resolved;
        } else if (argument == "--version") {
            std::cout << "vintrel-resolve " VINTREL_VERSION "\n";
            return exit_all_resolved;
        } else if (argument == "--origin") {
            if (i + 1 >= argc)
                return usage_error("option '--origin' needs a value");
            origin = argv[++i];
        } else if (argument.starts_with("--origin=")) {
            origin = argument.substr(std::strlen("--origin="));
        } else {
            return usage_error("unknown option '" + std::string(argument) + "'");
        }
    }
    if (origin.empty())
        return usage_error("option '--origin' needs a value");
    const Text service_origin = utf8_to_text(origin);

    bool all_resolved = true;
    if (!addresses.empty()) {
        for (const std::string& address : addresses) {
            all_resolved = resolve_and_report(address, service_origin) && all_resolved;
        }
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            all_resolved = resolve_and_report(line, service_origin) && all_resolved;
        }
    }
    return all_resolved ? exit_all_resolved : exit_some_failed;
}
