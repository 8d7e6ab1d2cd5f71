// What vintrel-resolve writes: one line on standard output per direct address, one line on
// standard error per failed address, nothing raw from the network or the user on either.
// Every write is checked; a lost result line is a failure the caller must end the run on.
#pragma once

#include <cstdio>
#include <string_view>

#include "vintrel/resolver/ResolutionOutcome.h"

namespace vintrel {

class ResultOutput {
public:
    ResultOutput(std::FILE* results, std::FILE* errors) : results_(results), errors_(errors) {}

    // Writes the direct address to the results stream, or "ADDRESS: STEP: CAUSE" to the error
    // stream, each as one line with every control byte escaped. False when the result line
    // could not be written whole (a full disk, a closed pipe): one line on the error stream
    // says so, and the caller ends the run with exit_write_failed.
    [[nodiscard]] bool report(std::string_view typed_address, const ResolutionOutcome& outcome);

private:
    std::FILE* results_;
    std::FILE* errors_;
};

inline constexpr int exit_write_failed = 1;

}  // namespace vintrel
