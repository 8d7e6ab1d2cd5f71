#include "ResultOutput.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "vintrel/resolver/AddressBytes.h"

namespace vintrel {

namespace {

// The whole line or nothing usable: a short write, or a flush that fails, is a failure.
bool write_line(std::FILE* stream, const std::string& line) {
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), stream) != line.size()) {
        return false;
    }
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

}  // namespace

bool ResultOutput::report(std::string_view typed_address, const ResolutionOutcome& outcome) {
    if (outcome.resolved()) {
        // The resolver has already written every byte that is not printable as "%XX"; escaping
        // again keeps the line clean whatever a later change lets through.
        if (write_line(results_, printable_address(outcome.direct_address) + "\n")) {
            return true;
        }
        const int error = errno;
        std::clearerr(results_);
        const std::string reason = error != 0 ? std::strerror(error) : "write failed";
        (void)write_line(errors_, "vintrel-resolve: cannot write to standard output: " +
                                      printable_address(reason) + "\n");
        return false;
    }
    std::string line = printable_address(typed_address) + ": ";
    if (outcome.failure) {
        line += std::string(step_name(outcome.failure->step)) + ": " +
                printable_address(cause_text(*outcome.failure));
        if (!outcome.failure->detail.empty()) {
            line += " (" + printable_address(outcome.failure->detail) + ")";
        }
    } else {
        line += "no result";
    }
    // A failed write to standard error has nowhere left to be reported; the exit status still
    // says that this address failed.
    (void)write_line(errors_, line + "\n");
    return true;
}

}  // namespace vintrel
