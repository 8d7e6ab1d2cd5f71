// vintrel-resolve: the share-link resolution for scripts and batches. Addresses come from
// the arguments or, when there are none, one per line from standard input; each direct
// address goes to standard output, each failure to standard error with its reason.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrderedBatch.h"
#include "vintrel/resolver/ShareLinkResolver.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

constexpr int exit_all_resolved = 0;
constexpr int exit_some_failed = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage_text =
    "Usage: vintrel-resolve [--origin ORIGIN] [--jobs N] [ADDRESS ...]\n"
    "Turns share addresses into direct download addresses.\n"
    "\n"
    "Each ADDRESS is resolved; without any, each non-empty line of standard input is.\n"
    "Direct addresses are printed on standard output, one line each, in input order; an\n"
    "address that fails is reported on standard error with the reason.\n"
    "\n"
    "  --origin ORIGIN  scheme and host of the service (default: " VINTREL_SERVICE_ORIGIN
    ")\n"
    "  -j, --jobs N     resolve up to N addresses at once (1 to 32, default 4)\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when every address resolved, 1 when at least one failed, 2 for a usage "
    "error.\n";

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

constexpr size_t default_jobs = 4;
constexpr size_t max_jobs = 32;

// Reports one address's outcome; true when it resolved.
bool report(const std::string& address, const ResolutionOutcome& outcome) {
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

// Resolves the addresses (UTF-8) that `next_address` gives, up to `jobs` at once, and reports
// each in input order; true when every one resolved.
bool resolve_all(std::function<std::optional<std::string>()> next_address, const Text& origin,
                 size_t jobs) {
    bool all_resolved = true;
    OrderedBatch batch;
    batch.next_item = std::move(next_address);
    batch.work = [&origin, &all_resolved](const std::string& address) -> std::function<void()> {
        CommandLineFrontEnd front_end(utf8_to_text(address));
        ResolutionOutcome outcome = resolve_share_link(front_end, origin);
        return [&all_resolved, address, outcome = std::move(outcome)] {
            all_resolved = report(address, outcome) && all_resolved;
        };
    };
    run_ordered_batch(batch, jobs);
    return all_resolved;
}

// A job count from 1 to max_jobs, written in decimal digits only.
std::optional<size_t> parse_jobs(std::string_view text) {
    size_t jobs = 0;
    if (text.empty() || text.size() > 2) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        jobs = jobs * 10 + static_cast<size_t>(c - '0');
    }
    if (jobs < 1 || jobs > max_jobs) {
        return std::nullopt;
    }
    return jobs;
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
    size_t jobs = default_jobs;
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
        } else if (argument == "--jobs" || argument == "-j" || argument.starts_with("--jobs=") ||
                   argument.starts_with("-j")) {
            std::string_view value;
            if (argument == "--jobs" || argument == "-j") {
                if (i + 1 >= argc)
                    return usage_error("option '--jobs' needs a value");
                value = argv[++i];
            } else {
                value = argument.substr(argument.starts_with("--") ? std::strlen("--jobs=") : 2);
            }
            const std::optional<size_t> parsed = parse_jobs(value);
            if (!parsed)
                return usage_error("option '--jobs' needs a number from 1 to 32");
            jobs = *parsed;
        } else {
            return usage_error("unknown option '" + std::string(argument) + "'");
        }
    }
    if (origin.empty())
        return usage_error("option '--origin' needs a value");
    const Text service_origin = utf8_to_text(origin);

    size_t next = 0;
    const bool from_arguments = !addresses.empty();
    const bool all_resolved = resolve_all(
        [&]() -> std::optional<std::string> {
            if (from_arguments) {
                if (next >= addresses.size())
                    return std::nullopt;
                return addresses[next++];
            }
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!line.empty())
                    return line;
            }
            return std::nullopt;
        },
        service_origin, jobs);
    return all_resolved ? exit_all_resolved : exit_some_failed;
}
