// The command line's parts without a process: option parsing, origin checks, and the lines
// the program writes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLineOptions.h"
#include "ResultReport.h"
#include "TerminalText.h"
#include "vintrel/resolver/ConfiguredOrigin.h"

namespace vintrel {

namespace {

// Passed to every parse below, and the row with no arguments expects it back as the origin.
constexpr std::string_view default_origin = "https://service.example";

CommandLineParse parse(const std::vector<std::string_view>& arguments) {
    return parse_command_line(arguments, default_origin);
}

TEST(CommandLineOptionsTest, ParsesEveryOptionInEveryForm) {
    using Options = CommandLineOptions;
    struct Row {
        std::vector<std::string_view> arguments;
        std::function<bool(const Options&)> holds;
    };
    // Each row pairs the arguments with a predicate over the parsed options, and every row must
    // parse without a usage error. Rows to note: "-h" placed before an unknown option still yields
    // help; a short option takes its value either attached ("-ilist.txt", "-j32") or as the next
    // argument; in a group such as "-dvj 2" the last letter takes the value; and a repeated option
    // keeps its last value.
    const Row rows[] = {
        {{},
         [](const Options& o) {
             // The defaults are resolve, four jobs, the current folder for output, a timeout of 0,
             // no proxy and every flag off.
             return o.action == Options::Action::resolve && o.addresses.empty() && !o.input_file &&
                    o.origin == default_origin && o.jobs == 4 && !o.download &&
                    o.output_dir == "." && !o.force && !o.quiet && !o.json && !o.verbose &&
                    o.timeout_seconds == 0 && o.proxy.empty() && o.proxy_user.empty() &&
                    o.proxy_password.empty();
         }},
        {{"https://a/s/1", "https://a/s/2"},
         [](const Options& o) {
             // Arguments that do not start with a dash are addresses, kept in the order given.
             return o.addresses == std::vector<std::string>{"https://a/s/1", "https://a/s/2"};
         }},
        {{"--help"}, [](const Options& o) { return o.action == Options::Action::show_help; }},
        {{"-h", "--bogus"},
         [](const Options& o) { return o.action == Options::Action::show_help; }},
        {{"--version"}, [](const Options& o) { return o.action == Options::Action::show_version; }},
        {{"--json", "-v"}, [](const Options& o) { return o.json && o.verbose; }},
        {{"--verbose"}, [](const Options& o) { return o.verbose; }},
        {{"-i", "list.txt"},
         [](const Options& o) { return o.input_file == std::optional<std::string>("list.txt"); }},
        {{"--input=-"},
         [](const Options& o) { return o.input_file == std::optional<std::string>("-"); }},
        {{"-ilist.txt"},
         [](const Options& o) { return o.input_file == std::optional<std::string>("list.txt"); }},
        {{"--origin", "HTTP://Host.example:8443/"},
         [](const Options& o) { return o.origin == "HTTP://Host.example:8443"; }},
        {{"--origin=http://127.0.0.1"},
         [](const Options& o) { return o.origin == "http://127.0.0.1"; }},
        {{"--timeout", "30"}, [](const Options& o) { return o.timeout_seconds == 30; }},
        {{"--timeout=2147483"}, [](const Options& o) { return o.timeout_seconds == 2147483; }},
        {{"--proxy", "socks5://127.0.0.1:1080", "--proxy-user", "alice:pa:ss"},
         [](const Options& o) {
             // The proxy user splits at the first colon only, so the password may itself contain
             // colons.
             return o.proxy == "socks5://127.0.0.1:1080" && o.proxy_user == "alice" &&
                    o.proxy_password == "pa:ss";
         }},
        {{"--proxy=proxy.example:3128", "--proxy-user=bob"},
         [](const Options& o) {
             // Without a colon the whole value is the user and the password stays empty.
             return o.proxy == "proxy.example:3128" && o.proxy_user == "bob" &&
                    o.proxy_password.empty();
         }},
        {{"--proxy", "http://[::1]:8080/"},
         [](const Options& o) { return o.proxy == "http://[::1]:8080/"; }},
        {{"-j", "8"}, [](const Options& o) { return o.jobs == 8; }},
        {{"-j32"}, [](const Options& o) { return o.jobs == 32; }},
        {{"--jobs=1"}, [](const Options& o) { return o.jobs == 1; }},
        {{"-dvj", "2"}, [](const Options& o) { return o.download && o.verbose && o.jobs == 2; }},
        {{"--download", "-o", "out dir", "--force", "--quiet"},
         [](const Options& o) {
             return o.download && o.output_dir == "out dir" && o.force && o.quiet;
         }},
        {{"-dq"}, [](const Options& o) { return o.download && o.quiet; }},
        {{"--output-dir=/tmp/x", "-d"},
         [](const Options& o) { return o.output_dir == "/tmp/x" && o.download; }},
        {{"--jobs", "3", "--jobs", "5"}, [](const Options& o) { return o.jobs == 5; }},
        {{"--", "--json", "-v", "-"},
         [](const Options& o) {
             // After "--" every argument is an address, even ones that look like options and a
             // lone "-".
             return !o.json && !o.verbose &&
                    o.addresses == std::vector<std::string>{"--json", "-v", "-"};
         }},
        {{"-", "https://a/s/1"},
         [](const Options& o) {
             return o.addresses == std::vector<std::string>{"-", "https://a/s/1"};
         }},
        {{"https://a/s/1", "--json"},
         [](const Options& o) {
             // Options may also follow the addresses.
             return o.json && o.addresses == std::vector<std::string>{"https://a/s/1"};
         }},
        {{"--aria2"}, [](const Options& o) { return o.aria2 && o.aria2_rpc.empty(); }},
        {{"-d"}, [](const Options& o) { return o.connections == 4; }},
        {{"-dx8"}, [](const Options& o) { return o.download && o.connections == 8; }},
        {{"--connections", "1"}, [](const Options& o) { return o.connections == 1; }},
        {{"-x", "16"}, [](const Options& o) { return o.connections == 16; }},
        {{"--aria2-rpc", "http://127.0.0.1:6800/jsonrpc", "--aria2-secret=s e:c"},
         [](const Options& o) {
             // --aria2-rpc alone does not set aria2, and the secret keeps its space and colon as
             // given.
             return !o.aria2 && o.aria2_rpc == "http://127.0.0.1:6800/jsonrpc" &&
                    o.aria2_secret == "s e:c";
         }},
        {{"--aria2-rpc=HTTPS://[::1]:6800/jsonrpc", "--json"},
         [](const Options& o) { return o.json && o.aria2_rpc == "HTTPS://[::1]:6800/jsonrpc"; }},
    };
    // The trace joins the arguments with spaces so that a failing row names itself.
    for (const Row& row : rows) {
        std::string trace;
        for (std::string_view argument : row.arguments) {
            trace += std::string(argument) + " ";
        }
        SCOPED_TRACE(trace);
        const CommandLineParse result = parse(row.arguments);
        EXPECT_EQ(result.usage_error, "");
        EXPECT_TRUE(row.holds(result.options));
    }
}

TEST(CommandLineOptionsTest, WithoutADefaultOriginOnlyAGivenOneIsChecked) {
    const std::vector<std::string_view> none = {"https://a/s/1"};
    CommandLineParse result = parse_command_line(none, "");
    EXPECT_EQ(result.usage_error, "");
    // With an empty default and no --origin, the origin stays empty and no check is made.
    EXPECT_EQ(result.options.origin, "");

    const std::vector<std::string_view> given = {"--origin", "https://host.example/", "x"};
    result = parse_command_line(given, "");
    EXPECT_EQ(result.usage_error, "");
    // A given origin is still checked, and it loses its trailing slash.
    EXPECT_EQ(result.options.origin, "https://host.example");

    const std::vector<std::string_view> empty = {"--origin=", "x"};
    // An empty --origin= is checked and refused; it is not read as meaning no origin.
    EXPECT_EQ(parse_command_line(empty, "").usage_error,
              "option '--origin' needs an http or https scheme and a host, with no path: not ''");

    // When there is no default, the help describes the share page's own origin instead.
    EXPECT_NE(help_text("").find("(default: the share page's own)"), std::string::npos);
}

TEST(CommandLineOptionsTest, UsageErrorsSayWhatIsWrong) {
    struct Row {
        std::vector<std::string_view> arguments;
        std::string_view error;
    };
    // Rows to note: numeric options refuse zero, values over their range, a leading plus and
    // non-digits, and each message repeats the value as given. A control character in an unknown
    // option is shown escaped, "-vy" names only the unknown "-y", and options that conflict are
    // refused with a message naming both.
    const Row rows[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-y"}, "unknown option '-y'"},
        {{"-vy"}, "unknown option '-y'"},
        {{"-x"}, "option '--connections' needs a value"},
        {{"-x", "0"}, "option '--connections' needs a whole number from 1 to 16, not '0'"},
        {{"--connections=17"},
         "option '--connections' needs a whole number from 1 to 16, not '17'"},
        {{"--bo\x1b[2Jgus"}, "unknown option '--bo\\x1B[2Jgus'"},
        {{"--origin"}, "option '--origin' needs a value"},
        {{"-j"}, "option '--jobs' needs a value"},
        {{"--json=yes"}, "option '--json' takes no value"},
        {{"--jobs", "0"}, "option '--jobs' needs a whole number from 1 to 32, not '0'"},
        {{"-j33"}, "option '--jobs' needs a whole number from 1 to 32, not '33'"},
        {{"--jobs=+4"}, "option '--jobs' needs a whole number from 1 to 32, not '+4'"},
        {{"--jobs", "four"}, "option '--jobs' needs a whole number from 1 to 32, not 'four'"},
        {{"--timeout", "0"},
         "option '--timeout' needs a whole number of seconds from 1 to 2147483, not '0'"},
        {{"--timeout=2147484"},
         "option '--timeout' needs a whole number of seconds from 1 to 2147483, not '2147484'"},
        {{"--timeout", "1.5"},
         "option '--timeout' needs a whole number of seconds from 1 to 2147483, not '1.5'"},
        {{"--input="}, "option '--input' needs a value"},
        {{"-o", ""}, "option '--output-dir' needs a value"},
        {{"--proxy", "ftp://proxy:21"},
         "option '--proxy' needs a proxy address such as http://host:port or socks5://host:port, "
         "not 'ftp://proxy:21'"},
        {{"--proxy", "http://proxy:99999"},
         "option '--proxy' needs a proxy address such as http://host:port or socks5://host:port, "
         "not 'http://proxy:99999'"},
        {{"--proxy", "http://a b"},
         "option '--proxy' needs a proxy address such as http://host:port or socks5://host:port, "
         "not 'http://a b'"},
        {{"--proxy", "http://proxy", "--proxy-user", ":secret"},
         "option '--proxy-user' needs USER or USER:PASSWORD"},
        {{"--proxy-user", "alice:secret"}, "option '--proxy-user' needs '--proxy'"},
        {{"-i", "list.txt", "https://a/s/1"},
         "give the addresses either as arguments or with '--input', not both"},
        {{"--origin", "ftp://host"},
         "option '--origin' needs an http or https scheme and a host, with no path: not "
         "'ftp://host'"},
        {{"--origin="},
         "option '--origin' needs an http or https scheme and a host, with no path: not ''"},
        {{"--aria2-rpc", "127.0.0.1:6800"},
         "option '--aria2-rpc' needs aria2's JSON-RPC address, such as "
         "http://127.0.0.1:6800/jsonrpc, not '127.0.0.1:6800'"},
        {{"--aria2-rpc", "http://a b/jsonrpc"},
         "option '--aria2-rpc' needs aria2's JSON-RPC address, such as "
         "http://127.0.0.1:6800/jsonrpc, not 'http://a b/jsonrpc'"},
        {{"--aria2-rpc", "http:///jsonrpc"},
         "option '--aria2-rpc' needs aria2's JSON-RPC address, such as "
         "http://127.0.0.1:6800/jsonrpc, not 'http:///jsonrpc'"},
        {{"--aria2-secret", "s"}, "option '--aria2-secret' needs '--aria2-rpc'"},
        {{"--aria2-rpc", "http://h/jsonrpc", "--aria2-secret="},
         "option '--aria2-secret' needs a value"},
        {{"--aria2-rpc", "http://h/jsonrpc", "--aria2-secret", "\xff"},
         "option '--aria2-secret' needs text in UTF-8"},
        {{"--aria2", "--aria2-rpc", "http://h/jsonrpc"},
         "give either '--aria2' or '--aria2-rpc', not both"},
        {{"--aria2", "-d"}, "'--download' and the hand-off to aria2 exclude each other"},
        {{"--aria2-rpc", "http://h/jsonrpc", "--download"},
         "'--download' and the hand-off to aria2 exclude each other"},
        {{"--aria2", "--json"},
         "'--aria2' prints an aria2 input file and cannot be combined with '--json'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        // Each row must fail ok() and must give exactly its expected message.
        const CommandLineParse result = parse(row.arguments);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.usage_error, row.error);
    }
}

TEST(CommandLineOptionsTest, AnOriginIsASchemeAndAHostWithoutAPath) {
    struct Row {
        std::string_view origin;
        std::optional<std::string> checked;
    };
    // An origin keeps its case and loses at most one trailing slash. A second slash, a path, a
    // query, a fragment, a user part, an empty or out-of-range port, a missing host, whitespace, a
    // non-ASCII host or an unclosed bracket gives nullopt.
    const Row rows[] = {
        {"https://host.example", "https://host.example"},
        {"https://host.example/", "https://host.example"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"HTTPS://Host.Example", "HTTPS://Host.Example"},
        {"https://[::1]:443", "https://[::1]:443"},
        {"https://host.example//", std::nullopt},
        {"https://host.example/path", std::nullopt},
        {"https://host.example?q=1", std::nullopt},
        {"https://host.example#top", std::nullopt},
        {"https://user@host.example", std::nullopt},
        {"https://host.example:", std::nullopt},
        {"https://host.example:0", std::nullopt},
        {"https://host.example:65536", std::nullopt},
        {"https://", std::nullopt},
        {"https:///", std::nullopt},
        {"host.example", std::nullopt},
        {"ftp://host.example", std::nullopt},
        {"https://ho st.example", std::nullopt},
        {"https://host.example\n", std::nullopt},
        {"https://样本.example", std::nullopt},
        {"https://[::1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.origin);
        EXPECT_EQ(checked_origin(row.origin), row.checked);
    }
}

TEST(CommandLineOptionsTest, HelpDocumentsEveryOption) {
    // Each string must appear in the help text, including the default origin that is passed in
    // here.
    const std::string help = help_text(default_origin);
    for (const char* option : {"--input FILE",
                               "-i,",
                               "--json",
                               "--verbose",
                               "-v,",
                               "--origin ORIGIN",
                               "--timeout",
                               "--proxy URL",
                               "--proxy-user USER[:PASSWORD]",
                               "--jobs N",
                               "-j,",
                               "--download",
                               "-d,",
                               "--output-dir DIR",
                               "-o,",
                               "--force",
                               "--quiet",
                               "--help",
                               "--version",
                               "'--'",
                               "https://service.example",
                               "Exit status"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.find(option), std::string::npos);
    }
}

TEST(TerminalTextTest, EscapesWhatATerminalWouldObey) {
    struct Row {
        std::string_view text;
        std::string_view terminal;
        std::string_view json;
    };
    const Row rows[] = {
        {"https://a/s/1", "https://a/s/1", "\"https://a/s/1\""},
        {"样本 文件", "样本 文件", "\"样本 文件\""},
        {"a\x1b[31mb", "a\\x1B[31mb", "\"a\\u001B[31mb\""},
        {"a\r\nb\tc", "a\\x0D\\x0Ab\\x09c", "\"a\\r\\nb\\tc\""},
        {"q\"b\\s", "q\"b\\x5Cs", "\"q\\\"b\\\\s\""},
        {std::string_view("nul\0x", 5), "nul\\x00x", "\"nul\\u0000x\""},
        {"del\x7f", "del\\x7F", "\"del\\u007F\""},
        {"c1\xc2\x9b", "c1\\xC2\\x9B", "\"c1\\u009B\""},
        {"ls\xe2\x80\xa8", "ls\\xE2\\x80\\xA8", "\"ls\\u2028\""},
        {"invoice\xe2\x80\xae"
         "fdp.exe",
         "invoice\\xE2\\x80\\xAEfdp.exe", "\"invoice\\u202Efdp.exe\""},
        {"\xe2\x81\xa6x\xe2\x80\x8f", "\\xE2\\x81\\xA6x\\xE2\\x80\\x8F", "\"\\u2066x\\u200F\""},
        {"bad\xff\xfe", "bad\\xFF\\xFE", "\"bad%FF%FE\""},
        {"cut\xe6\xa0", "cut\\xE6\\xA0", "\"cut%E6%A0\""},
        {"overlong\xc0\xaf", "overlong\\xC0\\xAF", "\"overlong%C0%AF\""},
        {"surrogate\xed\xa0\x80", "surrogate\\xED\\xA0\\x80", "\"surrogate%ED%A0%80\""},
        {"gbk\xd1\xf9", "gbk\\xD1\\xF9", "\"gbk%D1%F9\""},
        {"emoji\xf0\x9f\x98\x80", "emoji\xf0\x9f\x98\x80", "\"emoji\xf0\x9f\x98\x80\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.terminal);
        EXPECT_EQ(terminal_safe(row.text), row.terminal);
        EXPECT_EQ(json_string(row.text), row.json);
    }
}

TEST(ResultReportTest, LinesForResultsFailuresAndExchanges) {
    const ResolutionOutcome resolved =
        ResolutionOutcome::resolved_to("https://f/download/a.bin?s=1");
    // A failure names its step and its cause, and status 404 is reported as "HTTP status 404".
    const ResolutionOutcome http_failure = ResolutionFailure{
        .step = ResolutionStep::frame_page, .cause = FailureCause::http_status, .status = 404};
    const ResolutionOutcome no_frame = ResolutionFailure{
        .step = ResolutionStep::share_page, .cause = FailureCause::no_download_frame, .status = 0};
    // An empty address is no result: the outcome says why.
    const ResolutionOutcome nothing = ResolutionOutcome::resolved_to("");

    // The JSON line puts ms last, and the address and the direct address are JSON-escaped inside
    // it.
    EXPECT_EQ(json_result_line("https://a/s/1", resolved, 42),
              R"({"address":"https://a/s/1","ok":true,)"
              R"("direct_address":"https://f/download/a.bin?s=1","ms":42})");
    EXPECT_EQ(json_result_line("https://a/s/\"x\"", http_failure, 7),
              R"({"address":"https://a/s/\"x\"","ok":false,"step":"frame page",)"
              R"("reason":"HTTP status 404","ms":7})");
    // An empty resolved address is reported as a failure at the file address step, with the reason
    // "empty Location".
    EXPECT_EQ(json_result_line("a\nb", nothing, 0),
              R"({"address":"a\nb","ok":false,"step":"file address",)"
              R"("reason":"empty Location","ms":0})");

    EXPECT_EQ(failure_line("https://a/s/1", no_frame),
              "https://a/s/1: share page: no download frame");
    // failure_line escapes the control bytes in the address as %HH, not as the \xHH that
    // exchange_line uses below.
    EXPECT_EQ(failure_line("https://a/\x1b]0;x\x07", http_failure),
              "https://a/%1B]0;x%07: frame page: HTTP status 404");
    EXPECT_EQ(failure_line("x", nothing), "x: file address: empty Location");

    ExchangeRecord record{.method = "GET",
                          .url = "https://a/s/1",
                          .status = 200,
                          .body_bytes = 512,
                          .milliseconds = 14,
                          .connection = ConnectionUse::reused,
                          .failure = {}};
    // The line gives the method, the escaped URL, the status, the body bytes, the milliseconds and
    // how the connection was used.
    EXPECT_EQ(exchange_line(record),
              "GET https://a/s/1 -> 200, 512 bytes, 14 ms, reused connection");
    // Only the connection and the method change, so the line differs only in those words.
    record.connection = ConnectionUse::new_connection;
    record.method = "POST";
    EXPECT_EQ(exchange_line(record), "POST https://a/s/1 -> 200, 512 bytes, 14 ms, new connection");
    record = {.method = "GET",
              .url = "https://a/\x1b",
              .status = 0,
              .body_bytes = 0,
              .milliseconds = 3,
              .connection = ConnectionUse::none,
              .failure = "Couldn't connect to server"};
    // With a failure text, the status is replaced by "failed" followed by that text in
    // parentheses.
    EXPECT_EQ(exchange_line(record),
              "GET https://a/\\x1B -> failed (Couldn't connect to server), 0 bytes, 3 ms, "
              "no connection");
}

}  // namespace

}  // namespace vintrel
