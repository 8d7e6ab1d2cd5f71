// vintrel-resolve end to end: the real program against the stand-in of the service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ResolverProcess.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

class CommandLineTest : public ::testing::Test {
protected:
    std::vector<std::string> with_origin(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--origin", stand_in.origin()});
        return arguments;
    }

    ServiceStandIn stand_in;
};

TEST_F(CommandLineTest, PrintsTheDirectAddressOfEachArgument) {
    const ProgramRun outcome =
        run_resolver(with_origin({stand_in.share_address(), stand_in.share_address()}));
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, stand_in.direct_address() + "\n" + stand_in.direct_address() + "\n");
    EXPECT_EQ(outcome.err, "");
    // Each resolution takes four exchanges: the share page, the frame, the POST and the file
    // redirect. Two arguments make 2 × 4 = 8 requests.
    EXPECT_EQ(stand_in.server().request_count(), 8u);
}

TEST_F(CommandLineTest, ADefaultBuildResolvesWithoutAnyOrigin) {
    const ProgramRun outcome = run_resolver({stand_in.share_address()});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, stand_in.direct_address() + "\n");
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 4u);
    // Requests are checked by position: index 1 is the frame fetched from the share page, and
    // index 2 is the POST that follows it.
    EXPECT_EQ(sent[1].target, "/fn?vintrel-sample-frame");
    EXPECT_EQ(sent[2].target, "/ajaxm.php");
}

TEST_F(CommandLineTest, TakesTheAddressOutOfPastedTextInArgumentsAndLines) {
    const std::string good = stand_in.share_address();
    const std::string message = "链接：" + good + " 提取码：ab12 复制这段内容后打开";
    const std::string direct = stand_in.direct_address() + "\n";

    // The first argument has text around the address, and the second has a trailing full-width
    // comma. Both must still resolve to the same direct address.
    ProgramRun outcome = run_resolver({message, good + "，"});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, direct + direct);

    // Blanks and a byte-order mark around a line go, blank lines are skipped, and a line
    // without an address fails without a request.
    stand_in.server().clear_requests();
    const std::string input = "\xEF\xBB\xBF" + good + "  \n" + " \t \r\n" + "\t" + good + "\t\r\n" +
                              "\n" + message + "\n" + "  提取码：ab12 \n";
    // The same input runs one at a time and four at a time. The output and exit status must match
    // in both cases.
    for (const char* jobs : {"-j1", "-j4"}) {
        SCOPED_TRACE(jobs);
        stand_in.server().clear_requests();
        outcome = run_resolver({jobs}, input);
        // A single failed line is enough to turn the exit status from 0 to 1, even though three
        // lines succeed.
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_EQ(outcome.out, direct + direct + direct);
        // The failing line is reported after trimming, without its leading blanks or its trailing
        // space.
        EXPECT_EQ(outcome.err, "提取码：ab12: share page: no http(s) address in the text\n");
        const std::vector<LoopbackRequest> sent = stand_in.server().requests();
        // Three resolved lines at four requests each give 12. The line with no address adds none.
        ASSERT_EQ(sent.size(), 12u);
        for (const LoopbackRequest& request : sent) {
            // Every share page request must carry the bare sample path, with no surrounding text
            // or punctuation leaking into it.
            if (request.target.starts_with("/s/")) {
                EXPECT_EQ(request.target, "/s/vintrel-sample");
            }
        }
    }
}

TEST_F(CommandLineTest, ReportsEachFailureWithItsReason) {
    stand_in.set_mode(ServiceStandIn::Mode::no_frame);
    ProgramRun outcome = run_resolver(with_origin({stand_in.share_address()}));
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, stand_in.share_address() + ": share page: no download frame\n");

    // In this mode the file server answers without a redirect. The failure therefore comes at the
    // last step, "file address".
    stand_in.set_mode(ServiceStandIn::Mode::no_location);
    outcome = run_resolver(with_origin({stand_in.share_address()}));
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              stand_in.share_address() + ": file address: the file server did not redirect\n");
}

TEST_F(CommandLineTest, ResolvesABatchFromStandardInputInOrder) {
    const std::string good = stand_in.share_address();
    // Port 1 on loopback has no listener, so the connection is refused and the run fails with
    // "cannot connect".
    const std::string bad = "https://127.0.0.1:1/s/nothing-listens";
    const ProgramRun outcome =
        run_resolver(with_origin({}), good + "\n\n" + bad + "\r\n" + good + "\n");
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, stand_in.direct_address() + "\n" + stand_in.direct_address() + "\n");
    EXPECT_EQ(outcome.err, bad + ": share page: cannot connect\n");
}

TEST_F(CommandLineTest, ManyAtOnceKeepTheInputOrderWithFailuresMixedIn) {
    // The first share page is slow to come, so the addresses after it finish first.
    stand_in.set_adjustment([](const LoopbackRequest& request, LoopbackReply&) {
        if (request.target == "/s/vintrel-sample?slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    const std::string good = stand_in.share_address();
    const std::string slow = stand_in.share_address() + "?slow";
    const std::string refused = "https://127.0.0.1:1/s/nothing-listens";
    const std::string not_an_address = "not an address";
    // Good and failing addresses alternate, so ordering is checked around failures, not only
    // between successes.
    const std::vector<std::string> addresses = {slow, refused, good, not_an_address,
                                                good, refused, good};
    const std::string direct = stand_in.direct_address() + "\n";
    // The same check runs with four jobs, eight jobs and one job. The long and short spellings of
    // the option are both used.
    for (const char* jobs : {"--jobs=4", "-j8", "-j1"}) {
        SCOPED_TRACE(jobs);
        std::string input;
        for (const std::string& address : addresses)
            input += address + "\n";
        ProgramLaunch launch;
        launch.arguments = with_origin({jobs});
        launch.input = input;
        // Standard output and standard error are merged into one stream. Error lines must
        // therefore sit at their input positions among the results.
        launch.one_stream = true;
        const ProgramRun outcome = run_resolver(launch);
        EXPECT_EQ(outcome.exit_status, 1);
        std::vector<std::string> lines;
        // This splits the text into lines. A trailing newline adds no empty last entry, and a
        // missing final newline still yields the last piece.
        for (size_t start = 0; start < outcome.out.size();) {
            const size_t end = outcome.out.find('\n', start);
            lines.push_back(outcome.out.substr(start, end - start));
            start = end == std::string::npos ? outcome.out.size() : end + 1;
        }
        ASSERT_EQ(lines.size(), addresses.size()) << outcome.out;
        for (size_t i = 0; i < addresses.size(); ++i) {
            // Only the refused address and the text without an address are expected to fail. Each
            // failure line starts with its input followed by ": ".
            const bool fails = addresses[i] == refused || addresses[i] == not_an_address;
            if (fails)
                EXPECT_TRUE(lines[i].starts_with(addresses[i] + ": ")) << lines[i];
            else
                EXPECT_EQ(lines[i] + "\n", direct);
        }
    }
}

TEST_F(CommandLineTest, SendsAUtf8AddressPercentEncodedAndAnUnknownShareFails) {
    // The stand-in, like the service, knows only its sample: a mistyped share address gets the
    // page of a share that is gone, never the sample file.
    const std::string address = stand_in.origin() + "/s/样本文件";
    const ProgramRun outcome = run_resolver(with_origin({address}));
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, address + ": share page: no download frame\n");
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    // Only one request is made: an unknown share fails at the share page, before any frame or POST
    // is sent.
    ASSERT_EQ(sent.size(), 1u);
    // The path reaches the service in UTF-8, percent-encoded as a browser sends it.
    EXPECT_EQ(sent[0].target, "/s/%E6%A0%B7%E6%9C%AC%E6%96%87%E4%BB%B6");
}

TEST_F(CommandLineTest, JsonGivesOneObjectPerAddressInInputOrder) {
    const std::string good = stand_in.share_address();
    const std::string unknown = stand_in.origin() + "/s/vintrel-sampel";
    const std::string odd = "https://127.0.0.1:1/s/\"q\"\x1b";
    const ProgramRun outcome = run_resolver(with_origin({"--json", good, unknown, odd, good}));
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.err, "");
    // The timing field may hold any number of digits, so it is matched by pattern rather than
    // compared.
    const std::string ms = R"(,"ms":\d+\})";
    // The dots in the origin are escaped so that they match only literal dots inside the regular
    // expression.
    const std::string origin = std::regex_replace(stand_in.origin(), std::regex(R"([.])"), R"(\.)");
    const std::string success = R"(\{"address":")" + origin +
                                R"(/s/vintrel-sample","ok":true,"direct_address":")" + origin +
                                R"(/download/%E6%A0%B7%E6%9C%AC\.bin\?sign=demo")" + ms;
    const std::regex expected(
        success + "\n" + R"(\{"address":")" + origin +
        R"(/s/vintrel-sampel","ok":false,"step":"share page","reason":"no download frame")" + ms +
        "\n" +
        R"(\{"address":"https://127\.0\.0\.1:1/s/\\"q\\"\\u001B","ok":false,"step":"share page",)"
        R"("reason":"[^"]+")" +
        ms + "\n" + success + "\n");
    EXPECT_TRUE(std::regex_match(outcome.out, expected)) << outcome.out;
}

TEST_F(CommandLineTest, ReadsTheAddressesFromAFileOrStandardInput) {
    const std::string good = stand_in.share_address();
    const std::filesystem::path list =
        std::filesystem::temp_directory_path() / ("vintrel-list-" + std::to_string(getpid()));
    {
        std::ofstream file(list, std::ios::binary);
        // The file ends lines with both CRLF and LF and contains an empty line. Two addresses
        // should come back.
        file << good << "\r\n\n" << good << "\n";
    }
    // With -i naming a file, standard input is not read. The "ignored" line would otherwise add a
    // third, failing line.
    ProgramRun outcome = run_resolver(with_origin({"-i", list.string()}), "ignored\n");
    // The file is removed at this point, so the later "--input" call sees a missing path and gets
    // exit status 2.
    std::filesystem::remove(list);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, stand_in.direct_address() + "\n" + stand_in.direct_address() + "\n");
    EXPECT_EQ(outcome.err, "");

    // "-" as the input value reads from standard input.
    outcome = run_resolver(with_origin({"--input=-"}), good + "\n");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, stand_in.direct_address() + "\n");

    outcome = run_resolver(with_origin({"--input", list.string()}));
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "vintrel-resolve: cannot read '" + list.string() + "': No such file or directory\n");
    // A directory given as input is a usage-level failure with status 2, with its own message.
    outcome = run_resolver(with_origin({"--input", "/"}));
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.err, "vintrel-resolve: cannot read '/': it is a folder\n");
}

TEST_F(CommandLineTest, VerboseReportsEachExchangeOnStandardError) {
    const ProgramRun outcome = run_resolver(with_origin({"-v", stand_in.share_address()}));
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, stand_in.direct_address() + "\n");
    const std::string origin = std::regex_replace(stand_in.origin(), std::regex(R"([.])"), R"(\.)");
    // Each exchange line ends with its size, its duration and whether the connection was new or
    // reused. Both timing figures vary from run to run.
    const std::string figures = R"(, \d+ bytes, \d+ ms, (new|reused) connection\n)";
    // The four exchanges must be logged in order: the share page, the frame, the POST to
    // ajaxm.php, and the file request, which answers 302 with no body.
    const std::regex expected("GET " + origin + "/s/vintrel-sample -> 200" + figures + "GET " +
                              origin + R"(/fn\?vintrel-sample-frame -> 200)" + figures + "POST " +
                              origin + "/ajaxm.php -> 200" + figures + "GET " + origin +
                              R"(/file/\?vt=sample-token -> 302, 0 bytes, \d+ ms, )"
                              R"((new|reused) connection\n)");
    EXPECT_TRUE(std::regex_match(outcome.err, expected)) << outcome.err;

    const ProgramRun refused = run_resolver(with_origin({"--verbose", "https://127.0.0.1:1/s/x"}));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_TRUE(refused.err.starts_with("GET https://127.0.0.1:1/s/x -> failed (")) << refused.err;
    // A refused connection is still logged, with its duration and "no connection".
    EXPECT_NE(refused.err.find(" ms, no connection\n"), std::string::npos) << refused.err;
}

TEST_F(CommandLineTest, NoProxyFromTheEnvironmentOnlyTheOneNamed) {
    // A proxy that asks for credentials, then refuses the tunnel.
    LoopbackServer proxy(
        [](const LoopbackRequest& request) {
            LoopbackReply reply;
            // Without credentials the proxy asks for them with 407. With credentials it refuses
            // with 403, so the tunnel is never set up.
            if (request.header("Proxy-Authorization")) {
                reply.status = 403;
            } else {
                reply.status = 407;
                reply.header_lines = {"Proxy-Authenticate: Basic realm=\"vintrel\""};
            }
            return reply;
        },
        LoopbackServer::Transport::plain);
    ASSERT_TRUE(proxy.running());
    // Every common proxy variable, in both cases, points at the proxy. NO_PROXY also lists
    // loopback, so the second run shows that --proxy overrides it.
    const std::vector<std::string> proxy_environment = {"http_proxy=" + proxy.origin(),
                                                        "https_proxy=" + proxy.origin(),
                                                        "HTTPS_PROXY=" + proxy.origin(),
                                                        "ALL_PROXY=" + proxy.origin(),
                                                        "all_proxy=" + proxy.origin(),
                                                        "NO_PROXY=127.0.0.1",
                                                        "no_proxy=127.0.0.1"};

    ProgramRun outcome =
        run_resolver(with_origin({stand_in.share_address()}), "", proxy_environment);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out, stand_in.direct_address() + "\n");
    EXPECT_EQ(proxy.request_count(), 0u);
    EXPECT_EQ(stand_in.server().request_count(), 4u);

    // Named, the proxy is used even for a host that NO_PROXY lists, with the credentials.
    stand_in.server().clear_requests();
    outcome = run_resolver(with_origin({"--proxy", proxy.origin(), "--proxy-user", "alice:s3cret",
                                        stand_in.share_address()}),
                           "", proxy_environment);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(stand_in.server().request_count(), 0u);
    const std::vector<LoopbackRequest> tunnels = proxy.requests();
    ASSERT_FALSE(tunnels.empty());
    const std::string host_and_port = stand_in.origin().substr(std::string("https://").size());
    for (const LoopbackRequest& tunnel : tunnels) {
        EXPECT_EQ(tunnel.method, "CONNECT");
        EXPECT_EQ(tunnel.target, host_and_port);
    }
    // The last CONNECT, sent after the 407, must carry the credentials given with --proxy-user as
    // a Basic header.
    EXPECT_EQ(tunnels.back().header("Proxy-Authorization"),
              std::optional<std::string>("Basic YWxpY2U6czNjcmV0"));
}

TEST_F(CommandLineTest, TimeoutAppliesToEveryExchange) {
    // A share page that never answers holds the default of 15 s; --timeout 1 ends it sooner.
    stand_in.set_override([](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
        if (!request.target.starts_with("/s/"))
            return std::nullopt;
        LoopbackReply reply;
        // The reply is held after sending zero bytes, so the client waits with no data until its
        // own timeout.
        reply.hold_after_bytes = 0;
        return reply;
    });
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun outcome =
        run_resolver(with_origin({"--timeout", "1", stand_in.share_address()}));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_TRUE(outcome.err.starts_with(stand_in.share_address() + ": share page: "))
        << outcome.err;
    // The 10 s bound lies between the 1 s timeout asked for and the 15 s default. It passes only
    // if --timeout took effect.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(CommandLineTest, UsageErrorsHelpAndVersion) {
    struct Row {
        std::vector<std::string> arguments;
        int exit_status;
        const char* out_starts_with;
        const char* err_starts_with;
    };
    // The first column is the arguments, then the exit status, then the expected starts of
    // standard output and standard error. An empty start always matches.
    const Row rows[] = {
        {{"--bogus"}, 2, "", "vintrel-resolve: unknown option '--bogus'"},
        {{"--origin"}, 2, "", "vintrel-resolve: option '--origin' needs a value"},
        {{"--origin", "https://host.example/path"},
         2,
         "",
         "vintrel-resolve: option '--origin' needs an http or https scheme and a host, with no "
         "path: not 'https://host.example/path'"},
        {{"--proxy-user", "alice"}, 2, "", "vintrel-resolve: option '--proxy-user' needs"},
        {{"--help"}, 0, "Usage: vintrel-resolve [OPTION ...] [ADDRESS ...]", ""},
        {{"--jobs", "0"},
         2,
         "",
         "vintrel-resolve: option '--jobs' needs a whole number from 1 to 32"},
        {{"-j33"}, 2, "", "vintrel-resolve: option '--jobs' needs a whole number from 1 to 32"},
        {{"--version"}, 0, "vintrel-resolve ", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.front());
        // These rows pass no --origin. Usage errors, help and version must finish before any
        // network step.
        const ProgramRun outcome = run_resolver(row.arguments);
        EXPECT_EQ(outcome.exit_status, row.exit_status);
        EXPECT_TRUE(outcome.out.starts_with(row.out_starts_with)) << outcome.out;
        EXPECT_TRUE(outcome.err.starts_with(row.err_starts_with)) << outcome.err;
    }
    EXPECT_EQ(stand_in.server().request_count(), 0u);
}

}  // namespace

}  // namespace vintrel
