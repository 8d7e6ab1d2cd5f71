// vintrel-resolve --download end to end: the real program against the stand-in, with a full
// disk (a file-size limit) and Ctrl-C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DownloadTestSupport.h"
#include "ResolverProcess.h"
#include "ServiceStandIn.h"

// Passed to execvpe, so the program gets this process's environment.
extern char** environ;

namespace vintrel {

namespace {

namespace fs = std::filesystem;

// The same fields as ProgramRun, but read back from the log files after the program ends.
struct Outcome {
    int exit_status = -1;
    std::string out;
    std::string err;
};

struct Launch {
    std::vector<std::string> arguments;
    std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    int stderr_fd = -1;                     // given: standard error goes there
};

// Starts the program; standard output and (unless given) standard error go to files in
// `logs`. Between fork and exec the child makes only async-signal-safe calls.
pid_t start_program(const Launch& launch, const fs::path& logs) {
    // argv points into `command`, which lives until this function returns, which is after the
    // child's exec.
    std::vector<std::string> command = resolver_command();
    command.insert(command.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (std::string& part : command) {
        argv.push_back(part.data());
    }
    argv.push_back(nullptr);
    // O_CLOEXEC applies to these originals only. The dup2 copies made in the child do not carry
    // it, so the program keeps just 0, 1 and 2.
    const int out = open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = launch.stderr_fd >= 0 ? launch.stderr_fd
                                          : open((logs / "err").c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Standard input is empty, so addresses come only from the arguments.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (launch.file_size_limit) {
            // Soft and hard limit are the same, so the program cannot raise its own limit.
            const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        }
        execvpe(argv[0], argv.data(), environ);
        // Reached only when exec fails; wait_for then returns 127.
        _exit(127);
    }
    // The parent closes its copies. A given stderr_fd belongs to the caller and is left open.
    close(in);
    close(out);
    if (launch.stderr_fd < 0) {
        close(err);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal gives -1, which no expected exit status matches.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DownloadCommandTest : public ::testing::Test {
protected:
    Outcome run(Launch launch) {
        // The origin, download mode and output folder go first, and the share address goes last
        // after the caller's arguments.
        launch.arguments.insert(launch.arguments.begin(),
                                {"--origin", stand_in.origin(), "-d", "-o", folder_text()});
        launch.arguments.push_back(stand_in.share_address());
        Outcome outcome;
        // The logs are truncated at each start, so they hold this run's output alone.
        outcome.exit_status = wait_for(start_program(launch, logs.path()));
        outcome.out = file_bytes(logs.path() / "out");
        outcome.err = file_bytes(logs.path() / "err");
        return outcome;
    }

    [[nodiscard]] std::string folder_text() const { return folder.path().string(); }

    ServiceStandIn stand_in;
    ScratchFolder folder;
    ScratchFolder logs;
};

// Used both for the saved file and for "<name>.part".
const std::string sample_name = "样本.bin";  // the stand-in's direct address names it

TEST_F(DownloadCommandTest, SavesTheFilePrintsItsPathAndASummary) {
    // The Content-Disposition filename* is percent-encoded UTF-8. Its decoded name is used instead
    // of the name in the direct address.
    stand_in.serve_file(ServiceStandIn::direct_file_path(),
                        {.size = 100000,
                         .header_lines = {"Content-Disposition: attachment; "
                                          "filename*=UTF-8''%E6%8A%A5%E5%91%8A.zip"}});
    Outcome outcome = run({});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, (folder.path() / "报告.zip").string() + "\n");
    // 100000 / 1024 = 97.66, printed as "97.7 KiB".
    EXPECT_TRUE(outcome.err.starts_with("报告.zip: 97.7 KiB in 0:00 (")) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
    EXPECT_EQ(file_bytes(folder.path() / "报告.zip"), served_bytes(100000));

    // The file request carries the lines of the fourth exchange, Referer included.
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    // Four requests resolve the address, and the fifth, sent[4], fetches the file.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4].target, "/download/%E6%A0%B7%E6%9C%AC.bin?sign=demo");
    EXPECT_EQ(sent[4].header("Referer"), stand_in.origin() + "/file/?vt=sample-token");
    EXPECT_EQ(sent[4].header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    EXPECT_EQ(sent[4].header("Accept-Language"), "zh-cn");

    // Without --force the existing name is kept, and the new file gets " (1)" before the
    // extension. --quiet drops the summary.
    outcome = run({.arguments = {"--quiet"}});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, (folder.path() / "报告 (1).zip").string() + "\n");
    EXPECT_EQ(outcome.err, "");

    // --force overwrites the file under its own name.
    outcome = run({.arguments = {"--quiet", "--force"}});
    EXPECT_EQ(outcome.out, (folder.path() / "报告.zip").string() + "\n");
}

TEST_F(DownloadCommandTest, ManyAtOnceSaveEveryFileAndReportInInputOrder) {
    stand_in.serve_file(ServiceStandIn::direct_file_path(), {.size = 300000});
    const std::string share = stand_in.share_address();
    const std::string refused = "https://127.0.0.1:1/s/nothing-listens";
    const Outcome outcome =
        run({.arguments = {"--quiet", "--jobs", "4", share, refused, share, share}});
    // Any failed address makes the status 1, while the others are still saved.
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.err, refused + ": share page: cannot connect\n");
    // Four files, each whole, under four different names, their paths one a line.
    std::vector<std::string> paths;
    // out ends with a line break, so each find succeeds.
    for (size_t start = 0; start < outcome.out.size();) {
        const size_t end = outcome.out.find('\n', start);
        paths.push_back(outcome.out.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(paths.size(), 4u) << outcome.out;
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 4u);
    for (const std::string& path : paths) {
        EXPECT_EQ(file_bytes(path), served_bytes(300000)) << path;
    }
}

TEST_F(DownloadCommandTest, AFailedDownloadIsAFailedAddress) {
    stand_in.serve_file(ServiceStandIn::direct_file_path(), {.status = 403});
    const Outcome outcome = run({});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, stand_in.share_address() + ": download: HTTP status 403\n");
}

TEST_F(DownloadCommandTest, AFullDiskKeepsThePartForALaterResume) {
    // The ETag lets the kept part be resumed later. The file is 1 MiB, and the limit stops it at
    // 64 KiB.
    stand_in.serve_file(ServiceStandIn::direct_file_path(), {.size = 1 << 20, .etag = "\"f\""});
    const fs::path part = folder.path() / (sample_name + ".part");
    Outcome outcome = run({.file_size_limit = 65536});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, stand_in.share_address() + ": download: cannot write " + sample_name +
                               ".part: File too large (" + part.string() + " kept)\n");
    // Exactly the bytes written before the limit: the first 65536.
    EXPECT_EQ(file_bytes(part), served_bytes(65536));

    // Without the limit, the download resumes at 65536 bytes, shown as "64.0 KiB", and the part
    // file is removed once the file is whole.
    outcome = run({});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find(", resumed at 64.0 KiB"), std::string::npos) << outcome.err;
    EXPECT_EQ(file_bytes(folder.path() / sample_name), served_bytes(1 << 20));
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(DownloadCommandTest, CtrlCKeepsThePartAndExits130) {
    // About 8192 bytes every 20 ms, roughly 400 KiB/s, so the 4 MiB file is still far from done
    // when the signal comes.
    stand_in.serve_file(ServiceStandIn::direct_file_path(),
                        {.size = 4 << 20,
                         .etag = "\"c\"",
                         .trickle_bytes = 8192,
                         .trickle_delay = std::chrono::milliseconds(20)});
    // -x 1 gives one connection, so the part is a prefix of the file, which the check against
    // served_bytes(kept) relies on.
    Launch launch{.arguments = {"--origin", stand_in.origin(), "-d", "-x", "1", "-o", folder_text(),
                                stand_in.share_address()}};
    const pid_t pid = start_program(launch, logs.path());
    const fs::path part = folder.path() / (sample_name + ".part");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The error_code overloads keep a part that does not exist yet from throwing.
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline &&
           !(fs::exists(part, error) && fs::file_size(part, error) >= 32768)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGINT);
    // wait_for gives -1 for death by a signal, so 130 means the program handled SIGINT and exited
    // with that status itself.
    EXPECT_EQ(wait_for(pid), 130);
    const uintmax_t kept = fs::file_size(part, error);
    EXPECT_GE(kept, 32768u);
    EXPECT_LT(kept, uintmax_t{4} << 20);
    EXPECT_EQ(file_bytes(part), served_bytes(kept));
    EXPECT_EQ(file_bytes(logs.path() / "out"), "");
    EXPECT_EQ(file_bytes(logs.path() / "err"),
              stand_in.share_address() + ": download: interrupted, " + part.string() + " kept\n");
}

// Whether the process has handled the SIGINT it was sent: its handler is set to run once, so
// SIGINT leaves the signals it catches (SigCgt in /proc/PID/status).
bool interrupt_handled(pid_t pid) {
    // SigCgt is a hex mask in which signal n is bit n-1; for SIGINT (2) that is 0x2.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigCgt:")) {
            // The field starts after the 7 characters of "SigCgt:".
            return (std::stoull(line.substr(7), nullptr, 16) & (1u << (SIGINT - 1))) == 0;
        }
    }
    return true;  // gone already
}

// Ctrl-C while the address is still being resolved: the resolution ends, but the file is not
// saved, so the direct address is not printed as a result, and the JSON line says so.
TEST_F(DownloadCommandTest, CtrlCDuringTheResolutionReportsTheDownloadInterrupted) {
    // The same interruption in text mode and in JSON mode.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::promise<void> arrived;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        bool held = false;
        stand_in.set_override([&](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
            if (request.target.starts_with("/ajaxm.php") && !held) {
                held = true;
                arrived.set_value();
                released.wait();
            }
            return std::nullopt;
        });
        Launch launch{.arguments = {"--origin", stand_in.origin(), "-d", "-o", folder_text(),
                                    stand_in.share_address()}};
        if (json) {
            launch.arguments.push_back("--json");
        }
        const pid_t pid = start_program(launch, logs.path());
        // SIGINT is sent only once the resolution is held at that exchange.
        arrived.get_future().wait();
        kill(pid, SIGINT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waiting for the handler keeps the released resolution from finishing, and the download
        // from starting, before the signal is seen. The wait gives up after 30 s.
        while (!interrupt_handled(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        release.set_value();
        EXPECT_EQ(wait_for(pid), 130);
        const std::string out = file_bytes(logs.path() / "out");
        const std::string err = file_bytes(logs.path() / "err");
        if (json) {
            EXPECT_NE(out.find("\"ok\":false,"), std::string::npos) << out;
            EXPECT_NE(out.find("\"step\":\"download\",\"reason\":\"interrupted\""),
                      std::string::npos)
                << out;
            // A failed JSON result has no saved file to name.
            EXPECT_EQ(out.find("\"file\""), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, stand_in.share_address() + ": download: interrupted\n");
        }
        // Neither a file nor a part was created.
        EXPECT_TRUE(fs::is_empty(folder.path()));
        // Cleared before the next pass, since the override captures locals of this pass by
        // reference.
        stand_in.set_override(nullptr);
    }
}

// A pseudo-terminal as standard error makes the program see a terminal. Standard output still goes
// to a file.
TEST_F(DownloadCommandTest, ATerminalSeesOneRedrawnLine) {
    stand_in.serve_file(
        ServiceStandIn::direct_file_path(),
        {.size = 2 << 20, .trickle_bytes = 65536, .trickle_delay = std::chrono::milliseconds(30)});
    int terminal = -1;
    int program_side = -1;
    ASSERT_EQ(openpty(&terminal, &program_side, nullptr, nullptr, nullptr), 0);
    Launch launch{.arguments = {"--origin", stand_in.origin(), "-d", "-o", folder_text(),
                                stand_in.share_address()},
                  .stderr_fd = program_side};
    const pid_t pid = start_program(launch, logs.path());
    // With the test's copy of the program side closed, reads on the master fail once the program
    // exits, instead of blocking.
    close(program_side);
    std::string screen;
    char buffer[4096];
    while (true) {
        pollfd watched{terminal, POLLIN, 0};
        // 30 s without output also ends reading.
        if (poll(&watched, 1, 30000) <= 0) {
            break;
        }
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) {
            break;  // EIO once the program has closed its side
        }
        screen.append(buffer, static_cast<size_t>(got));
    }
    close(terminal);
    EXPECT_EQ(wait_for(pid), 0) << screen;
    // Redrawn in place: several carriage returns, one line end (the summary's).
    EXPECT_GE(std::count(screen.begin(), screen.end(), '\r'), 3) << screen;
    // The progress line shows a percentage, a rate and the time left.
    EXPECT_NE(screen.find("%  "), std::string::npos) << screen;
    EXPECT_NE(screen.find("/s  "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" left"), std::string::npos) << screen;
    // "\x1b[K" erases to the end of the line, so the summary replaces the last progress text in
    // place.
    EXPECT_NE(screen.find("\r\x1b[K" + sample_name + ": 2.0 MiB in "), std::string::npos) << screen;
}

TEST_F(DownloadCommandTest, AnOutputFolderThatCannotTakeFilesIsAUsageError) {
    const Launch launch{.arguments = {"--origin", stand_in.origin(), "-d", "-o",
                                      (folder.path() / "missing").string(),
                                      stand_in.share_address()}};
    // A folder that cannot take files is a usage error with status 2.
    EXPECT_EQ(wait_for(start_program(launch, logs.path())), 2);
    EXPECT_TRUE(file_bytes(logs.path() / "err")
                    .starts_with("vintrel-resolve: cannot save files in '" +
                                 (folder.path() / "missing").string() +
                                 "': No such file or directory"));
    // The folder is checked before any request is made.
    EXPECT_EQ(stand_in.server().request_count(), 0u);
}

// The requests for the file that asked for a range, and how many bytes they asked for.
struct RangedRequests {
    size_t count = 0;
    // Distinct connection numbers show how many connections carried ranged requests.
    std::set<int> connections;
    uint64_t bytes = 0;
};

RangedRequests ranged_requests(const ServiceStandIn& stand_in) {
    RangedRequests ranged;
    for (const LoopbackRequest& request :
         const_cast<ServiceStandIn&>(stand_in).server().requests()) {
        const std::optional<std::string> range = request.header("Range");
        if (!range || !request.target.starts_with("/download/")) {
            continue;
        }
        ++ranged.count;
        ranged.connections.insert(request.connection);
        const size_t dash = range->find('-');
        // Skips "bytes=". Example: "bytes=100-199" counts 199 + 1 - 100 = 100 bytes. An open end
        // counts 0.
        const uint64_t first = std::stoull(range->substr(6, dash - 6));
        const std::string last = range->substr(dash + 1);
        ranged.bytes += last.empty() ? 0 : std::stoull(last) + 1 - first;
    }
    return ranged;
}

TEST_F(DownloadCommandTest, ABigFileComesOverSeveralConnectionsEachWithItsOwnRange) {
    constexpr uint64_t size = (6 << 20) + 7;
    stand_in.serve_file(ServiceStandIn::direct_file_path(), {.size = size, .etag = "\"s\""});
    // With -x 3, the file must come as at least three ranges over at least three connections.
    Outcome outcome = run({.arguments = {"--quiet", "-x", "3"}});
    ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(file_bytes(folder.path() / sample_name) == served_bytes(size));
    const RangedRequests ranged = ranged_requests(stand_in);
    EXPECT_GE(ranged.count, 3u);
    EXPECT_GE(ranged.connections.size(), 3u);
    // The part file is gone once the file is whole.
    EXPECT_FALSE(fs::exists(folder.path() / (sample_name + ".part")));

    // One connection, or a file under 4 MiB, asks for no range at all.
    for (const auto& [file_size, connections] :
         {std::pair<uint64_t, const char*>{size, "1"}, {(4 << 20) - 1, "16"}}) {
        stand_in.serve_file(ServiceStandIn::direct_file_path(),
                            {.size = file_size, .etag = "\"s\""});
        // Cleared so the count is this run's alone.
        stand_in.server().clear_requests();
        outcome = run({.arguments = {"--quiet", "--force", "-x", connections}});
        EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
        EXPECT_TRUE(file_bytes(folder.path() / sample_name) == served_bytes(file_size));
        EXPECT_EQ(ranged_requests(stand_in).count, 0u) << connections;
    }
}

TEST_F(DownloadCommandTest, AServerThatIgnoresRangesGivesOneStreamWithoutAnError) {
    constexpr uint64_t size = 5 << 20;
    // One says so (no Accept-Ranges); the other announces ranges but answers each with the
    // whole file.
    for (const bool announces : {false, true}) {
        SCOPED_TRACE(announces);
        stand_in.serve_file(ServiceStandIn::direct_file_path(),
                            {.size = size, .etag = "\"i\"", .ranges = announces});
        // Each 206 reply becomes a 200 carrying the whole file, with Content-Range removed.
        stand_in.set_adjustment([](const LoopbackRequest&, LoopbackReply& reply) {
            if (reply.status == 206) {
                reply.status = 200;
                reply.generated_body_offset = 0;
                reply.generated_body_bytes = size;
                std::erase_if(reply.header_lines, [](const std::string& line) {
                    return line.starts_with("Content-Range:");
                });
            }
        });
        stand_in.server().clear_requests();
        const Outcome outcome = run({.arguments = {"--quiet", "--force", "-x", "8"}});
        EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_TRUE(file_bytes(folder.path() / sample_name) == served_bytes(size));
        // Without Accept-Ranges the file is asked for once: the resolution's four exchanges
        // and one more. With it, once more after the ranges that came back whole.
        if (!announces) {
            // Four resolution exchanges plus one request for the file.
            EXPECT_EQ(stand_in.server().request_count(), 5u);
        }
    }
}

TEST_F(DownloadCommandTest, AFileThatChangesMeanwhileStartsOverOnceThenFails) {
    constexpr uint64_t size = 8 << 20;
    stand_in.serve_file(ServiceStandIn::direct_file_path(), {.size = size, .etag = "\"1\""});
    // Every request for the file from the `from`th on sees a newer version.
    std::atomic<int> file_requests{0};
    std::atomic<int> changes_from{3};
    std::atomic<bool> every_time{false};
    stand_in.set_adjustment([&](const LoopbackRequest& request, LoopbackReply& reply) {
        if (!request.target.starts_with("/download/")) {
            return;
        }
        const int number = ++file_requests;
        if (number == 1) {
            reply.bytes_per_second = 4 << 20;  // the first is still under way when others come
        }
        // First run: every file request from the third on sees ETag "2". That is one consistent
        // new version, so one start over succeeds.
        if (number >= changes_from) {
            const std::string version = every_time ? std::to_string(number) : std::string("2");
            for (std::string& line : reply.header_lines) {
                if (line.starts_with("ETag:")) {
                    line = "ETag: \"" + version + "\"";
                }
            }
        }
    });
    Outcome outcome = run({.arguments = {"-x", "4"}});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_TRUE(file_bytes(folder.path() / sample_name) == served_bytes(size));

    // Second run: from the second request on, each request sees its own ETag, so the version keeps
    // changing after the start over and the download fails.
    every_time = true;
    file_requests = 0;
    changes_from = 2;
    outcome = run({.arguments = {"--quiet", "--force", "-x", "4"}});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_NE(outcome.err.find(": download: the file changed on the server during the download"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.out, "");
}

TEST_F(DownloadCommandTest, CtrlCKeepsTheSegmentsAndAResumeFetchesOnlyWhatIsMissing) {
    constexpr uint64_t size = 8 << 20;
    // 1 MiB/s over -x 4 keeps the 8 MiB file under way long enough to interrupt.
    stand_in.serve_file(ServiceStandIn::direct_file_path(),
                        {.size = size, .etag = "\"r\"", .bytes_per_second = 1 << 20});
    Launch launch{.arguments = {"--origin", stand_in.origin(), "-d", "-x", "4", "-o", folder_text(),
                                stand_in.share_address()}};
    const pid_t pid = start_program(launch, logs.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until all four ranges have been requested.
    while (std::chrono::steady_clock::now() < deadline && ranged_requests(stand_in).count < 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Let every connection bring some bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGINT);
    EXPECT_EQ(wait_for(pid), 130);
    const fs::path part = folder.path() / (sample_name + ".part");
    EXPECT_TRUE(fs::exists(part));

    // Resumed over one connection: the .part has holes, and only its plan says where.
    stand_in.serve_file(ServiceStandIn::direct_file_path(), {.size = size, .etag = "\"r\""});
    stand_in.server().clear_requests();
    const Outcome outcome = run({.arguments = {"-x", "1"}});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find(", resumed at "), std::string::npos) << outcome.err;
    EXPECT_TRUE(file_bytes(folder.path() / sample_name) == served_bytes(size));
    EXPECT_FALSE(fs::exists(part));
    const RangedRequests resumed = ranged_requests(stand_in);
    EXPECT_GE(resumed.count, 1u);
    // Fewer than size - 1 MiB bytes are asked for, so segments already fetched are not fetched
    // again.
    EXPECT_LT(resumed.bytes, size - (1 << 20));
}

TEST_F(DownloadCommandTest, AnExpiredDirectAddressIsResolvedAgainOnce) {
    constexpr uint64_t size = 300000;
    stand_in.serve_file(ServiceStandIn::direct_file_path(), {.size = size, .etag = "\"e\""});
    stand_in.expire_direct_addresses(1, 410);
    // -v makes the program report the expired address and the second resolution.
    Outcome outcome = run({.arguments = {"-v", "--quiet"}});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_TRUE(file_bytes(folder.path() / sample_name) == served_bytes(size));
    EXPECT_NE(outcome.err.find(stand_in.share_address() +
                               ": download: the direct address answered HTTP status 410; "
                               "resolving the share address again"),
              std::string::npos)
        << outcome.err;

    // Expired again: once is all.
    stand_in.expire_direct_addresses(4, 403);
    outcome = run({.arguments = {"--quiet", "--force"}});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.err, stand_in.share_address() + ": download: HTTP status 403\n");
}

TEST_F(DownloadCommandTest, AResumeWhoseAddressExpiredContinuesWithTheNewOne) {
    constexpr uint64_t size = 1 << 20;
    // The file connection is cut after 100000 bytes, so the first run fails and keeps the part.
    stand_in.serve_file(ServiceStandIn::direct_file_path(),
                        {.size = size, .etag = "\"p\"", .cut_after_body_bytes = 100000});
    Outcome outcome = run({.arguments = {"--quiet"}});
    EXPECT_EQ(outcome.exit_status, 1);
    const fs::path part = folder.path() / (sample_name + ".part");
    ASSERT_TRUE(fs::exists(part));

    stand_in.serve_file(ServiceStandIn::direct_file_path(), {.size = size, .etag = "\"p\""});
    // The resume meets an expired direct address, resolves again, and continues the part with the
    // new address.
    stand_in.expire_direct_addresses(1, 404);
    outcome = run({});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find(", resumed at "), std::string::npos) << outcome.err;
    EXPECT_TRUE(file_bytes(folder.path() / sample_name) == served_bytes(size));
}

}  // namespace

}  // namespace vintrel
