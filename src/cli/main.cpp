// vintrel-resolve: the share-link resolution for scripts and batches. Addresses come from
// the arguments or, when there are none, one per line from standard input; each direct
// address goes to standard output, each failure to standard error with its reason.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "DownloadCommand.h"
#include "vintrel/resolver/ShareLinkResolver.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

constexpr int exit_all_resolved = 0;
constexpr int exit_some_failed = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage_text =
    "Usage: vintrel-resolve [--origin ORIGIN] [ADDRESS ...]\n"
    "       vintrel-resolve --download [-o DIR] [--force] [--quiet] [--origin ORIGIN] "
    "[ADDRESS ...]\n"
    "Turns share addresses into direct download addresses, or downloads their files.\n"
    "\n"
    "Each ADDRESS is resolved in turn; without any, each non-empty line of standard input is.\n"
    "Direct addresses are printed on standard output, one line each, in input order; an\n"
    "address that fails is reported on standard error with the reason.\n"
    "\n"
    "  --origin ORIGIN  scheme and host of the service (default: " VINTREL_SERVICE_ORIGIN
    ")\n"
    "  -d, --download   save each file instead of printing its address; the saved\n"
    "                   file's path is printed, a cut download resumes from its .part\n"
    "  -o, --output-dir DIR  folder for the files (default: the current folder)\n"
    "  --force          replace an existing file instead of adding \" (1)\" to the name\n"
    "  -q, --quiet      no progress or summary lines while downloading\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when every address resolved (and downloaded), 1 when at least one "
    "failed,\n2 for a usage error, 130 when a download was stopped by Ctrl-C.\n";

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

// Resolves one address given in UTF-8 and reports it; true when it resolved.
bool resolve_and_report(const std::string& address, const Text& origin,
                        const DownloadSettings& download) {
    CommandLineFrontEnd front_end(utf8_to_text(address));
    const ResolutionOutcome outcome = resolve_share_link(front_end, origin);
    // The download hook: a resolved address is saved instead of printed.
    if (outcome.resolved() && download.enabled) {
        return download_and_report(address, outcome, download);
    }
    if (outcome.resolved()) {
        std::cout << outcome.direct_address << '\n' << std::flush;
        return true;
    }
    std::cerr << address << ": ";
    if (outcome.failure) {
        std::cerr << step_name(outcome.failure->step) << ": " << cause_text(*outcome.failure);
    } else {
        std::cerr << "no result";
    }
    std::cerr << '\n' << std::flush;
    return false;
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
    DownloadSettings download;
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
        } else if (argument == "--download" || argument == "-d") {
            download.enabled = true;
        } else if (argument == "--output-dir" || argument == "-o") {
            if (i + 1 >= argc)
                return usage_error("option '" + std::string(argument) + "' needs a value");
            download.output_dir = argv[++i];
        } else if (argument.starts_with("--output-dir=")) {
            download.output_dir = argument.substr(std::strlen("--output-dir="));
        } else if (argument == "--force") {
            download.force = true;
        } else if (argument == "--quiet" || argument == "-q") {
            download.quiet = true;
        } else {
            return usage_error("unknown option '" + std::string(argument) + "'");
        }
    }
    if (origin.empty())
        return usage_error("option '--origin' needs a value");
    const Text service_origin = utf8_to_text(origin);
    if (download.enabled) {
        if (const auto problem = output_folder_problem(download))
            return usage_error("cannot save files in '" + download.output_dir + "': " + *problem);
        stop_downloads_on_interrupt();
    }

    bool all_resolved = true;
    if (!addresses.empty()) {
        for (const std::string& address : addresses) {
            all_resolved = resolve_and_report(address, service_origin, download) && all_resolved;
            if (download_interrupted())
                return exit_interrupted;
        }
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            all_resolved = resolve_and_report(line, service_origin, download) && all_resolved;
            if (download_interrupted())
                return exit_interrupted;
        }
    }
    return all_resolved ? exit_all_resolved : exit_some_failed;
}
