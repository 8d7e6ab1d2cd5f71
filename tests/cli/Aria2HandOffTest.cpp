// The hand-off to aria2: the entry as text and JSON, what may never break out of its line, and
// a real aria2c taking the input file (aria2c -i -) and the JSON-RPC call (aria2c --enable-rpc),
// both downloading from the stand-in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Aria2HandOff.h"
#include "ResolverProcess.h"
#include "ServiceStandIn.h"

// posix_spawnp finds aria2c on the search path and is given the test's own environment through
// this global.
extern char** environ;

namespace vintrel {

namespace {

namespace fs = std::filesystem;

// Header lines as a resolution hands them on; each one becomes a single indented "header=" line in
// the aria2 entry.
const std::vector<std::string> exchange_lines = {
    "Accept: */*",
    "Referer: https://127.0.0.1/file/?vt=sample-token",
    "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
};

// Shortens the factory call; both arguments are moved into the outcome.
ResolutionOutcome resolved_to(std::string address, std::vector<std::string> headers) {
    return ResolutionOutcome::resolved_to(std::move(address), std::move(headers));
}

TEST(Aria2Entry, CarriesTheAddressAsTheWireDoesItsHeaderLinesAndItsName) {
    const Aria2EntryResult result =
        aria2_entry(resolved_to("https://h.example/d/%E6%A0%B7 本.bin?sign=a b", exchange_lines));
    ASSERT_TRUE(result.entry) << result.problem;
    // The address keeps its existing percent escapes, but its raw space and raw non-ASCII
    // characters are encoded; the out name is the last path segment decoded.
    EXPECT_EQ(aria2_input_lines(*result.entry),
              "https://h.example/d/%E6%A0%B7%20%E6%9C%AC.bin?sign=a%20b\n"
              "  header=Accept: */*\n"
              "  header=Referer: https://127.0.0.1/file/?vt=sample-token\n"
              "  header=User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)\n"
              "  out=样 本.bin\n");
    // The secret goes into params as "token:" followed by the secret, with its quote escaped for
    // JSON, and the headers and out go into the options object.
    EXPECT_EQ(aria2_add_uri_call(*result.entry, "s\"3"),
              R"({"jsonrpc":"2.0","id":"vintrel","method":"aria2.addUri","params":["token:s\"3",)"
              R"(["https://h.example/d/%E6%A0%B7%20%E6%9C%AC.bin?sign=a%20b"],)"
              R"({"header":["Accept: */*","Referer: https://127.0.0.1/file/?vt=sample-token",)"
              R"x("User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"],)x"
              R"("out":"样 本.bin"}]})");
    // Without a secret there is no token, and an address naming no file gives no "out".
    const Aria2EntryResult bare = aria2_entry(resolved_to("http://h.example/d/", {}));
    // The address ends in a slash and so names no file, which leaves out both the out line and the
    // "out" key.
    ASSERT_TRUE(bare.entry);
    EXPECT_EQ(aria2_input_lines(*bare.entry), "http://h.example/d/\n");
    // An empty secret drops the token from params entirely.
    EXPECT_EQ(aria2_add_uri_call(*bare.entry, ""),
              R"({"jsonrpc":"2.0","id":"vintrel","method":"aria2.addUri","params":)"
              R"([["http://h.example/d/"],{"header":[]}]})");
}

TEST(Aria2Entry, NothingBreaksOutOfItsLine) {
    // A header line that would end its line early (and so set an option of its own) is refused.
    for (const std::string& line :
         {std::string("X-A: 1\n  out=../../.bashrc"), std::string("X-A: 1\r  dir=/"),
          std::string("X-A: 1\0  dir=/", 14), std::string("X-A: \x7f"), std::string("X-A: \xff")}) {
        SCOPED_TRACE(line);
        // Each line holds a newline, a carriage return, a NUL, a DEL or a 0xFF byte, and all of
        // them must be refused with the same problem text.
        const Aria2EntryResult result = aria2_entry(resolved_to("https://h.example/f.bin", {line}));
        EXPECT_FALSE(result.entry);
        EXPECT_EQ(result.problem, "a header line for the file server holds a control character");
    }
    // The name comes out of the address decoded, but as a name only: no folder, no line break.
    const Aria2EntryResult hostile =
        aria2_entry(resolved_to("https://h.example/d/..%2F..%2Fx%0A%20%20dir=%2Fetc", {}));
    ASSERT_TRUE(hostile.entry);
    // The encoded slashes and line break decode into the name, but they must not start a new
    // option line: the output has exactly two lines, the address line and the out line.
    const std::string lines = aria2_input_lines(*hostile.entry);
    EXPECT_EQ(lines.find("\n  dir"), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    // Decoded slashes are not kept in out, so the name cannot point outside aria2's folder.
    EXPECT_EQ(hostile.entry->out.find('/'), std::string::npos);
    // Only http(s) goes to aria2.
    for (const char* address : {"ftp://h.example/f.bin", "/relative/f.bin", ""}) {
        // An ftp address, a relative path and the empty string all yield no entry.
        EXPECT_FALSE(aria2_entry(resolved_to(address, {})).entry) << address;
    }
}

// A served file of its own at the sample's direct address, big enough to take several reads.
constexpr uint64_t file_size = 3 * 1024 * 1024 + 17;

// Rebuilds the expected content from LoopbackReply::generated_byte, one byte per offset, so a
// download can be compared byte for byte.
std::string served_bytes(uint64_t count) {
    std::string bytes(count, '\0');
    for (uint64_t i = 0; i < count; ++i) {
        bytes[i] = LoopbackReply::generated_byte(i);
    }
    return bytes;
}

// Reads the whole file; a missing file gives an empty string, which then fails the comparison.
std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A free port on loopback at the moment it is asked for.
uint16_t free_port() {
    // Binding with port 0 lets the kernel choose a port, which getsockname reads back; the socket
    // is closed before returning.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        // If bind or getsockname fails, port stays 0.
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Makes a single connect attempt with no retry; the callers poll it themselves.
bool accepts_connections(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

// A real aria2c with its JSON-RPC interface on a free loopback port, saving into `folder`;
// stopped (by its process id) when the object goes.
class Aria2Daemon {
public:
    // The argv pointers refer into the strings held by command, which stays alive until
    // posix_spawnp has returned.
    Aria2Daemon(const fs::path& folder, const std::string& secret) : port_(free_port()) {
        std::vector<std::string> command = {"aria2c",
                                            "--enable-rpc",
                                            "--rpc-listen-port=" + std::to_string(port_),
                                            "--rpc-secret=" + secret,
                                            "--dir=" + folder.string(),
                                            "--check-certificate=false",
                                            "--no-conf=true",
                                            "--quiet=true"};
        std::vector<char*> argv;
        for (std::string& part : command) {
            argv.push_back(part.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input and output go to /dev/null, while standard error stays the test's own.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // On a spawn failure pid_ is set to 0, which skips the wait loop, makes the destructor do
        // nothing and makes running() false.
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Waits up to 200 times 50 ms, ten seconds in all, for the RPC port to accept a
        // connection, and stops early once it does.
        for (int i = 0; pid_ != 0 && i < 200 && !accepts_connections(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Aria2Daemon() {
        if (pid_ != 0) {
            // SIGTERM followed by waitpid ends the child and reaps it before the next test starts.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Aria2Daemon(const Aria2Daemon&) = delete;
    Aria2Daemon& operator=(const Aria2Daemon&) = delete;

    // Checks that the port answers now, not only that a process was once spawned.
    [[nodiscard]] bool running() const { return pid_ != 0 && accepts_connections(port_); }
    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc";
    }

private:
    // Chosen once in the constructor; url() and running() both use it.
    uint16_t port_;
    pid_t pid_ = 0;
};

class Aria2HandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place and creates the folder, so each test downloads
        // into a fresh folder that TearDown removes.
        std::string pattern = (fs::temp_directory_path() / "vintrel-aria2-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
        stand_in.serve_file(ServiceStandIn::direct_file_path(), ranged_file(file_size, "\"a2\""));
    }
    void TearDown() override {
        // Errors are ignored so that a failed cleanup does not fail the test.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::vector<std::string> with_origin(std::vector<std::string> arguments) {
        // Puts --origin and the server's origin ahead of the other arguments, so the resolver
        // talks to the local server.
        arguments.insert(arguments.begin(), {"--origin", stand_in.origin()});
        return arguments;
    }

    // The requests aria2 made for the file, each with the lines the file server expects.
    void expect_file_requests_carry_the_exchange_lines() {
        int file_requests = 0;
        for (const LoopbackRequest& request : stand_in.server().requests()) {
            // Only requests under /download/ are file requests; the requests for the share and
            // frame pages are skipped.
            if (!request.target.starts_with("/download/")) {
                continue;
            }
            ++file_requests;
            EXPECT_EQ(request.header("User-Agent"),
                      "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
            EXPECT_EQ(request.header("Referer"), stand_in.origin() + "/file/?vt=sample-token");
            // The resolver's own lines include Accept-Language, as the expected entry in the next
            // test shows, so aria2 must send it as well.
            EXPECT_EQ(request.header("Accept-Language"), "zh-cn");
        }
        // At least one file request must have been seen, or the loop above would have checked
        // nothing.
        EXPECT_GT(file_requests, 0);
    }

    ServiceStandIn stand_in;
    fs::path folder;
};

TEST_F(Aria2HandOffTest, TheInputFileMakesAria2cDownloadTheFileWhole) {
    const ProgramRun resolved =
        run_resolver(with_origin({"--aria2", stand_in.share_address(), stand_in.share_address()}));
    ASSERT_EQ(resolved.exit_status, 0) << resolved.err;
    const std::string entry = stand_in.direct_address() +
                              "\n"
                              "  header=Accept: */*\n"
                              "  header=Referer: " +
                              stand_in.origin() +
                              "/file/?vt=sample-token\n"
                              "  header=Accept-Language: zh-cn\n"
                              "  header=User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows "
                              "NT 6.1)\n"
                              "  header=Content-Type: application/x-www-form-urlencoded\n"
                              "  out=样本.bin\n";
    // Both entries are the same, so aria2c is given only one of them below.
    EXPECT_EQ(resolved.out, entry + entry);

    ProgramLaunch aria2c;
    aria2c.program = "aria2c";
    // "-i -" makes aria2c read the entry from standard input, and --allow-overwrite lets the
    // download replace an earlier file of the same name.
    aria2c.arguments = {"-i",
                        "-",
                        "--dir=" + folder.string(),
                        "--check-certificate=false",
                        "--no-conf=true",
                        "--quiet=true",
                        "--allow-overwrite=true"};
    aria2c.input = entry;
    const ProgramRun downloaded = run_resolver(aria2c);
    ASSERT_EQ(downloaded.exit_status, 0)
        << "aria2c (Debian package aria2) must be installed: " << downloaded.err;
    // EXPECT_TRUE on == keeps the megabytes of file content out of a failure message.
    EXPECT_TRUE(file_bytes(folder / "样本.bin") == served_bytes(file_size));
    expect_file_requests_carry_the_exchange_lines();
}

TEST_F(Aria2HandOffTest, TheRpcAddsEachAddressToARunningAria2AndPrintsItsGid) {
    // Starts aria2c with the secret that the calls below must send.
    const Aria2Daemon aria2(folder, "s3cret");
    ASSERT_TRUE(aria2.running()) << "aria2c (Debian package aria2) must be installed";

    const ProgramRun added = run_resolver(with_origin(
        {"--aria2-rpc", aria2.url(), "--aria2-secret", "s3cret", stand_in.share_address()}));
    EXPECT_EQ(added.exit_status, 0) << added.err;
    // aria2 answers addUri with a GID of 16 hex digits, and the resolver prints just that followed
    // by a newline.
    EXPECT_TRUE(std::regex_match(added.out, std::regex("[0-9a-f]{16}\n"))) << added.out;
    EXPECT_EQ(added.err, "");

    const ProgramRun as_json = run_resolver(with_origin(
        {"--json", "--aria2-rpc", aria2.url(), "--aria2-secret=s3cret", stand_in.share_address()}));
    EXPECT_EQ(as_json.exit_status, 0) << as_json.err;
    EXPECT_TRUE(std::regex_search(as_json.out, std::regex(R"("gid":"[0-9a-f]{16}","ms":)")))
        << as_json.out;

    // aria2 works on its own time: the two copies are whole once both of its control files
    // are gone.
    const std::string expected = served_bytes(file_size);
    // A file counts as whole when it exists, its .aria2 control file is gone and its size matches.
    const auto whole = [&](const fs::path& file) {
        std::error_code error;
        return fs::exists(file, error) && !fs::exists(file.string() + ".aria2", error) &&
               fs::file_size(file, error) == file_size;
    };
    // Polls up to 600 times 50 ms, thirty seconds in all; the second download of the same name is
    // expected under 样本.1.bin.
    for (int i = 0; i < 600 && !(whole(folder / "样本.bin") && whole(folder / "样本.1.bin")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(file_bytes(folder / "样本.bin") == expected);
    EXPECT_TRUE(file_bytes(folder / "样本.1.bin") == expected);
    expect_file_requests_carry_the_exchange_lines();
}

TEST_F(Aria2HandOffTest, AWrongSecretOrNoAria2FailsClearlyBeforeAnyResolution) {
    const Aria2Daemon aria2(folder, "s3cret");
    ASSERT_TRUE(aria2.running()) << "aria2c (Debian package aria2) must be installed";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The last case uses a newly picked port where nothing listens, and only the start of its
    // message is matched, because the port changes from run to run.
    const std::vector<Case> cases = {
        {{"--aria2-rpc", aria2.url(), "--aria2-secret", "wrong"},
         "vintrel-resolve: aria2 refused the call: Unauthorized (wrong --aria2-secret)\n"},
        {{"--aria2-rpc", aria2.url()},
         "vintrel-resolve: aria2 refused the call: Unauthorized (it needs --aria2-secret)\n"},
        {{"--aria2-rpc", "http://127.0.0.1:" + std::to_string(free_port()) + "/jsonrpc"},
         "cannot reach aria2 at http://127.0.0.1:"},
    };
    for (const Case& row : cases) {
        std::vector<std::string> arguments = row.arguments;
        arguments.push_back(stand_in.share_address());
        const ProgramRun run = run_resolver(with_origin(arguments));
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        // Each message is matched as a substring of standard error.
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    }
    // No case reached the file server, which shows that the aria2 check fails before any
    // resolution starts.
    EXPECT_EQ(stand_in.server().request_count(), 0u);
}

}  // namespace

}  // namespace vintrel
