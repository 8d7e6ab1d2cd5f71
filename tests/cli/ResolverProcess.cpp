/*
 * Runs the program under test as a child process and collects what it writes. The child is started
 * with posix_spawnp. Its standard input and error are on pipes, and its standard output is on a
 * pipe, on /dev/full, or on a pipe whose read end is closed. The command comes from
 * resolver_command unless the launch names a program. The environment is this process's own, with
 * the launch's extra entries taking the place of entries with the same names. After the first
 * input is written, a poll loop reads both streams and writes the later input pieces one per new
 * line of output. The child is reaped once both streams have ended, or once a poll times out after
 * standard input is already closed.
 */
#include "ResolverProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>

// POSIX defines this variable but no header declares it; it gives the environment that gets copied
// for the child.
extern char** environ;

namespace vintrel {

namespace {

// This process's environment with `extra` ("NAME=value") in place of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    // Names are compared on the text before the first '='; an entry with no '=' is compared on its
    // whole text. Example: environ {PATH=/bin, HOME=/h} with extra {HOME=/t} gives {PATH=/bin,
    // HOME=/t}.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& own : extra) {
            replaced = replaced || own.substr(0, own.find('=')) == name;
        }
        if (!replaced)
            entries.push_back(text);
    }
    // Extra entries go last, in their given order, and duplicates among them are all kept.
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// The pointers point into the strings' own buffers, so `texts` must stay alive and unresized while
// they are used; the null at the end is what argv and envp need.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::vector<std::string> resolver_command() {
    const char* command = std::getenv("VINTREL_RESOLVE_COMMAND");
    // An unset or empty variable gives the built-in program. Words are split at whitespace with no
    // quoting, so a path containing a space cannot be named.
    if (!command || !*command)
        return {VINTREL_RESOLVE_PROGRAM};
    std::vector<std::string> words;
    std::istringstream stream(command);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

ProgramRun run_resolver(const ProgramLaunch& launch) {
    if (launch.output == StandardOutput::closed_pipe) {
        // The disposition stays set in this test process afterwards, and an ignored signal stays
        // ignored across the child's exec.
        std::signal(SIGPIPE, SIG_IGN);  // here, and so in the program
    }
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // A failed pipe gives a default ProgramRun, with exit status -1 and empty streams.
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order, so the dup2 copies onto 0, 1 and 2 are made before the loop below
    // closes the six original descriptors.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (launch.output == StandardOutput::full_disk) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    }
    // With one_stream, standard error also goes to the output pipe, even when standard output
    // itself is /dev/full.
    posix_spawn_file_actions_adddup2(&actions, launch.one_stream ? out_pipe[1] : err_pipe[1], 2);
    // The child must keep only 0, 1 and 2. A write end left open in it would keep the parent's
    // reads from ever reaching end of file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> command =
        launch.program.empty() ? resolver_command() : std::vector<std::string>{launch.program};
    command.insert(command.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> environment = environment_with(launch.extra_environment);
    std::vector<char*> argv = pointers_to(command);
    std::vector<char*> envp = pointers_to(environment);
    pid_t pid = 0;
    // posix_spawnp looks up argv[0] in PATH and returns an error number instead of setting errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    // The parent drops its copies of the write ends, so a read returns 0 once the child has closed
    // its ends.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (launch.output == StandardOutput::closed_pipe) {
        close(out_pipe[0]);  // the first write fails with EPIPE
        // Setting -1 makes poll skip that slot, and open_streams then starts at 1.
        out_pipe[0] = -1;
    }
    ProgramRun run;
    if (spawned != 0) {
        for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) {
            if (fd >= 0)
                close(fd);
        }
        return run;
    }
    (void)!write(in_pipe[1], launch.input.data(), launch.input.size());
    size_t written = 0;  // of input_after_each_result
    int input = in_pipe[1];
    // Closing is idempotent: the descriptor is set to -1 after the first close.
    const auto close_input = [&input] {
        if (input >= 0)
            close(input);
        input = -1;
    };
    // With no later pieces, standard input closes at once, so the child reaches end of input after
    // launch.input.
    if (launch.input_after_each_result.empty())
        close_input();
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_streams = out_pipe[0] >= 0 ? 2 : 1;
    while (open_streams > 0) {
        // A timeout or a poll error with input still open closes input, so that a child waiting
        // for more input can finish. If input is already closed, reading stops.
        const int ready = poll(fds, 2, 60000);
        if (ready <= 0) {
            if (input < 0)
                break;
            close_input();  // the answer never came: let the program end
            continue;
        }
        for (pollfd& fd : fds) {
            // POLLHUP is accepted too, so that the read returning 0 at end of stream is reached
            // and counted.
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fd.fd, buffer, sizeof(buffer));
            if (n > 0) {
                (fd.fd == out_pipe[0] ? run.out : run.err).append(buffer, static_cast<size_t>(n));
                const auto lines =
                    static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
                while (input >= 0 && written < launch.input_after_each_result.size() &&
                       lines > written) {
                    const std::string& piece = launch.input_after_each_result[written++];
                    (void)!write(input, piece.data(), piece.size());
                    if (written == launch.input_after_each_result.size())
                        close_input();
                }
            } else {
                // Both end of file (0) and a read error (negative) count as a closed stream.
                close(fd.fd);
                fd.fd = -1;
                --open_streams;
            }
        }
    }
    // Covers the loop ending through a timeout before all pieces were written.
    close_input();
    for (pollfd& fd : fds) {
        if (fd.fd >= 0)
            close(fd.fd);
    }
    int status = 0;
    // The exit status stays -1 when the child died from a signal or waitpid failed.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exit_status = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace vintrel
