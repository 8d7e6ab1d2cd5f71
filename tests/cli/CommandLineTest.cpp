// vintrel-resolve end to end: the real program against the stand-in of the service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServiceStandIn.h"

extern char** environ;

namespace vintrel {

namespace {

struct Outcome {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Runs the program with `arguments`, feeding it `input`, and collects both output streams;
// `one_stream` sends standard error into standard output, to see the order of all lines.
Outcome run_resolver(const std::vector<std::string>& arguments, const std::string& input = "",
                     bool one_stream = false) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, one_stream ? out_pipe[1] : err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> command = {VINTREL_RESOLVE_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& part : command)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome outcome;
    if (spawned != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return outcome;
    }
    // The input is small: it fits the pipe, so write it all before reading.
    (void)!write(in_pipe[1], input.data(), input.size());
    close(in_pipe[1]);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0 && poll(fds, 2, 60000) > 0) {
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fd.fd, buffer, sizeof(buffer));
            if (n > 0) {
                (fd.fd == out_pipe[0] ? outcome.out : outcome.err)
                    .append(buffer, static_cast<size_t>(n));
            } else {
                close(fd.fd);
                fd.fd = -1;
                --open_streams;
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0)
            close(fd.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

class CommandLineTest : public ::testing::Test {
protected:
    std::vector<std::string> with_origin(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--origin", stand_in.origin()});
        return arguments;
    }

    ServiceStandIn stand_in;
};

TEST_F(CommandLineTest, PrintsTheDirectAddressOfEachArgument) {
    const Outcome outcome =
        run_resolver(with_origin({stand_in.share_address(), stand_in.share_address()}));
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, stand_in.direct_address() + "\n" + stand_in.direct_address() + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(stand_in.server().request_count(), 8u);
}

TEST_F(CommandLineTest, ReportsEachFailureWithItsReason) {
    stand_in.set_mode(ServiceStandIn::Mode::no_frame);
    Outcome outcome = run_resolver(with_origin({stand_in.share_address()}));
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, stand_in.share_address() + ": share page: no download frame\n");

    stand_in.set_mode(ServiceStandIn::Mode::no_location);
    outcome = run_resolver(with_origin({stand_in.share_address()}));
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              stand_in.share_address() + ": file address: the file server did not redirect\n");
}

TEST_F(CommandLineTest, ResolvesABatchFromStandardInputInOrder) {
    const std::string good = stand_in.share_address();
    const std::string bad = "https://127.0.0.1:1/s/nothing-listens";
    const Outcome outcome =
        run_resolver(with_origin({}), good + "\n\n" + bad + "\r\n" + good + "\n");
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, stand_in.direct_address() + "\n" + stand_in.direct_address() + "\n");
    EXPECT_EQ(outcome.err, bad + ": share page: no download frame\n");
}

TEST_F(CommandLineTest, ManyAtOnceKeepTheInputOrderWithFailuresMixedIn) {
    // The first share page is slow to come, so the addresses after it finish first.
    stand_in.set_adjustment([](const LoopbackRequest& request, LoopbackReply&) {
        if (request.target == "/s/slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    const std::string good = stand_in.share_address();
    const std::string slow = stand_in.origin() + "/s/slow";
    const std::string refused = "https://127.0.0.1:1/s/nothing-listens";
    const std::string not_an_address = "not an address";
    const std::vector<std::string> addresses = {slow, refused, good, not_an_address,
                                                good, refused, good};
    const std::string direct = stand_in.direct_address() + "\n";
    for (const char* jobs : {"--jobs=4", "-j8", "-j1"}) {
        SCOPED_TRACE(jobs);
        std::string input;
        for (const std::string& address : addresses)
            input += address + "\n";
        const Outcome outcome = run_resolver(with_origin({jobs}), input, /*one_stream=*/true);
        EXPECT_EQ(outcome.exit_status, 1);
        std::vector<std::string> lines;
        for (size_t start = 0; start < outcome.out.size();) {
            const size_t end = outcome.out.find('\n', start);
            lines.push_back(outcome.out.substr(start, end - start));
            start = end == std::string::npos ? outcome.out.size() : end + 1;
        }
        ASSERT_EQ(lines.size(), addresses.size()) << outcome.out;
        for (size_t i = 0; i < addresses.size(); ++i) {
            const bool fails = addresses[i] == refused || addresses[i] == not_an_address;
            if (fails)
                EXPECT_TRUE(lines[i].starts_with(addresses[i] + ": ")) << lines[i];
            else
                EXPECT_EQ(lines[i] + "\n", direct);
        }
    }
}

TEST_F(CommandLineTest, AcceptsAUtf8AddressWithChineseInItsPath) {
    const std::string address = stand_in.origin() + "/s/样本文件";
    const Outcome outcome = run_resolver(with_origin({address}));
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, stand_in.direct_address() + "\n");
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_FALSE(sent.empty());
    // The path reaches the service in UTF-8, percent-encoded as a browser sends it.
    EXPECT_EQ(sent[0].target, "/s/%E6%A0%B7%E6%9C%AC%E6%96%87%E4%BB%B6");
}

TEST_F(CommandLineTest, UsageErrorsHelpAndVersion) {
    struct Row {
        std::vector<std::string> arguments;
        int exit_status;
        const char* out_starts_with;
        const char* err_starts_with;
    };
    const Row rows[] = {
        {{"--bogus"}, 2, "", "vintrel-resolve: unknown option '--bogus'"},
        {{"--origin"}, 2, "", "vintrel-resolve: option '--origin' needs a value"},
        {{"--jobs", "0"}, 2, "", "vintrel-resolve: option '--jobs' needs a number from 1 to 32"},
        {{"-j33"}, 2, "", "vintrel-resolve: option '--jobs' needs a number from 1 to 32"},
        {{"--jobs=x"}, 2, "", "vintrel-resolve: option '--jobs' needs a number from 1 to 32"},
        {{"-j"}, 2, "", "vintrel-resolve: option '--jobs' needs a value"},
        {{"--help"}, 0, "Usage: vintrel-resolve [--origin ORIGIN] [--jobs N] [ADDRESS ...]", ""},
        {{"--version"}, 0, "vintrel-resolve ", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.front());
        const Outcome outcome = run_resolver(row.arguments);
        EXPECT_EQ(outcome.exit_status, row.exit_status);
        EXPECT_TRUE(outcome.out.starts_with(row.out_starts_with)) << outcome.out;
        EXPECT_TRUE(outcome.err.starts_with(row.err_starts_with)) << outcome.err;
    }
    EXPECT_EQ(stand_in.server().request_count(), 0u);
}

}  // namespace

}  // namespace vintrel
