// vintrel-resolve (or a program it works with) run as a real process by the command-line tests:
// arguments, input and environment in, both output streams and the exit status out.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vintrel {

struct ProgramRun {
    int exit_status = -1;
    std::string out;  // empty when standard output went elsewhere
    std::string err;
};

enum class StandardOutput {
    pipe,         // collected
    full_disk,    // /dev/full: every write fails with ENOSPC
    closed_pipe,  // nobody reads, SIGPIPE ignored: every write fails with EPIPE
};

struct ProgramLaunch {
    std::vector<std::string> arguments;
    std::string program;  // empty: vintrel-resolve; otherwise a program looked up in PATH
    std::string input;    // small enough for the pipe
    // Written one after the other, each once standard output holds one more line than before
    // it, as a coprocess answers what it reads; standard input stays open until the last is
    // written (or output stops coming for a minute).
    std::vector<std::string> input_after_each_result;
    std::vector<std::string> extra_environment;  // "NAME=value", in place of the same names
    bool one_stream = false;  // standard error into standard output, to see the order of lines
    StandardOutput output = StandardOutput::pipe;
};

[[nodiscard]] ProgramRun run_resolver(const ProgramLaunch& launch);

// The program and the words before it: the build's vintrel-resolve, or the command that
// VINTREL_RESOLVE_COMMAND names, words apart at spaces ("wine /path/vintrel-resolve.exe" runs
// the same suites against the Windows program). The first word is looked up in PATH.
[[nodiscard]] std::vector<std::string> resolver_command();

// The common case: output collected, standard error apart.
[[nodiscard]] inline ProgramRun run_resolver(std::vector<std::string> arguments,
                                             std::string input = "",
                                             std::vector<std::string> extra_environment = {}) {
    ProgramLaunch launch;
    launch.arguments = std::move(arguments);
    launch.input = std::move(input);
    launch.extra_environment = std::move(extra_environment);
    return run_resolver(launch);
}

}  // namespace vintrel
