// Results a user can act on, end to end against the stand-in: each failure names its step and
// cause, the address the user typed is what goes on the wire, the address the file server
// sent is what comes out (printable, nothing lost), no exchange goes from https to http,
// compressed bodies are read, and no answer holds the script engine past the resolution's
// budget.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RecordingFrontEnd.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

using Fault = ServiceStandIn::Fault;

// How a failure shows in the window. Every share_page row below ends with a message. Every
// frame_page, endpoint and file_address row ends with the output emptied.
enum class Ending { message, emptied_output };

class TrustworthyResultsTest : public ::testing::Test {
protected:
    RecordingFrontEnd resolve(const std::string& address) {
        return resolve_with(address, stand_in.origin());
    }

    // Checks that the resolution failed at `step` with `cause`, ending as the window shows it.
    static void expect_failure(const RecordingFrontEnd& front_end, ResolutionStep step,
                               FailureCause cause, Ending ending, int32_t status = 0) {
        // An ASSERT in this void helper returns only from the helper, so the calling row loop goes
        // on to its recovery check.
        ASSERT_TRUE(front_end.outcome.failure.has_value());
        const ResolutionFailure& failure = *front_end.outcome.failure;
        EXPECT_EQ(step_name(failure.step), step_name(step));
        // The expected text is built by cause_text from the row's step, cause and status with an
        // empty detail. For http_status rows the status, such as 404, is part of what must match.
        EXPECT_EQ(cause_text(failure),
                  cause_text({.step = step, .cause = cause, .status = status, .detail = {}}));
        // A failure never carries a direct address, whichever way it ends.
        EXPECT_TRUE(front_end.outcome.direct_address.empty());
        if (ending == Ending::message) {
            EXPECT_EQ(front_end.messages, std::vector<std::string>{"解析失败"});
            EXPECT_FALSE(front_end.output.has_value());
        } else {
            EXPECT_TRUE(front_end.messages.empty());
            EXPECT_EQ(front_end.output, "");
        }
    }

    ServiceStandIn stand_in;
};

// An HTML page with a UTF-8 content type. The status defaults to 200, and rows pass 404, 503 or
// 410 to make the same helper an error page.
LoopbackReply page(std::string body, int status = 200) {
    LoopbackReply reply;
    reply.status = status;
    reply.header_lines = {"Content-Type: text/html; charset=utf-8"};
    reply.body = std::move(body);
    return reply;
}

// A bare 302 with only a Location line and no body.
LoopbackReply redirect(const std::string& location) {
    LoopbackReply reply;
    reply.status = 302;
    reply.header_lines = {"Location: " + location};
    return reply;
}

// Answers every connection at once with the same bytes and closes it: no TLS server.
class TextOnConnect {
public:
    explicit TextOnConnect(std::string text) : text_(std::move(text)) {
        // Binding with port 0 lets the kernel pick a free loopback port, and getsockname reads it
        // back. If any step fails, port_ stays 0 and no thread starts, which the test detects with
        // ASSERT_GT.
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        // The loop never reads the request. A TLS client hello gets the plain HTTP text back, and
        // the handshake fails on it.
        thread_ = std::thread([this] {
            for (;;) {
                const int client = accept(listener_, nullptr, nullptr);
                // accept fails once the destructor has shut down the listener, and that ends the
                // thread.
                if (client < 0)
                    return;
                (void)!write(client, text_.data(), text_.size());
                close(client);
            }
        });
    }
    ~TextOnConnect() {
        // shutdown before close wakes the thread blocked in accept, so the join below can return.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable())
            thread_.join();
    }
    TextOnConnect(const TextOnConnect&) = delete;
    TextOnConnect& operator=(const TextOnConnect&) = delete;
    [[nodiscard]] uint16_t port() const { return port_; }

private:
    std::string text_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// The port is read while the server is alive. The server is destroyed on return, so the number
// handed back has no listener behind it.
uint16_t closed_port() {
    LoopbackServer gone([](const LoopbackRequest&) { return LoopbackReply{}; });
    return gone.port();
}

TEST_F(TrustworthyResultsTest, EachFailureNamesItsStepAndCause) {
    ASSERT_TRUE(stand_in.running());
    // A plain-HTTP server, used only as the target of an https-to-http redirect. Its request count
    // is checked after all rows.
    LoopbackServer plain([](const LoopbackRequest&) { return page("plain"); },
                         LoopbackServer::Transport::plain);
    ASSERT_TRUE(plain.running());
    const TextOnConnect not_tls("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
    ASSERT_GT(not_tls.port(), 0);
    const std::string share = stand_in.share_address();

    struct Row {
        const char* name;
        std::string address;
        Fault fault;
        std::string override_prefix;  // the requests whose reply `reply` replaces
        LoopbackReply reply;
        ResolutionStep step;
        FailureCause cause;
        int32_t status;
        Ending ending;
    };
    // The rows go in step order: share page, frame page, endpoint, file address. Fault rows leave
    // override_prefix empty, and override rows use Fault::none.
    const std::vector<Row> rows = {
        {"an empty address",
         "",
         Fault::none,
         "",
         {},
         ResolutionStep::share_page,
         FailureCause::no_address,
         0,
         Ending::message},
        {"an ftp address",
         "ftp://127.0.0.1/s/x",
         Fault::none,
         "",
         {},
         ResolutionStep::share_page,
         FailureCause::no_address,
         0,
         Ending::message},
        {"an address without a scheme",
         "127.0.0.1/s/x",
         Fault::none,
         "",
         {},
         ResolutionStep::share_page,
         FailureCause::no_address,
         0,
         Ending::message},
        {"a host name that does not resolve",
         "https://no-such-host.invalid/s/x",
         Fault::none,
         "",
         {},
         ResolutionStep::share_page,
         FailureCause::name_not_resolved,
         0,
         Ending::message},
        {"a port nobody listens on",
         "https://127.0.0.1:" + std::to_string(closed_port()) + "/s/x",
         Fault::none,
         "",
         {},
         ResolutionStep::share_page,
         FailureCause::cannot_connect,
         0,
         Ending::message},
        {"https to a server that answers the handshake with plain text",
         "https://127.0.0.1:" + std::to_string(not_tls.port()) + "/s/x",
         Fault::none,
         "",
         {},
         ResolutionStep::share_page,
         FailureCause::tls_failure,
         0,
         Ending::message},
        {"the share page drops the connection before answering",
         share,
         Fault::share_page_reset,
         "",
         {},
         ResolutionStep::share_page,
         FailureCause::cannot_connect,
         0,
         Ending::message},
        {"the share page is cut in its body",
         share,
         Fault::share_page_cut,
         "",
         {},
         ResolutionStep::share_page,
         FailureCause::transfer_failed,
         0,
         Ending::message},
        {"the share page is a 404 without frame", share, Fault::none, "/s/",
         page("<html>gone</html>", 404), ResolutionStep::share_page, FailureCause::http_status, 404,
         Ending::message},
        {"the share page names no frame", share, Fault::none, "/s/", page("<html>no</html>"),
         ResolutionStep::share_page, FailureCause::no_download_frame, 0, Ending::message},
        {"the share page redirects from https to http", share, Fault::none, "/s/",
         redirect(plain.origin() + "/s/x"), ResolutionStep::share_page,
         FailureCause::insecure_redirect, 0, Ending::message},
        {"the frame page is cut in its body",
         share,
         Fault::frame_page_cut,
         "",
         {},
         ResolutionStep::frame_page,
         FailureCause::transfer_failed,
         0,
         Ending::emptied_output},
        {"the frame page lacks the values", share, Fault::none, "/fn?",
         page("<html>nothing</html>"), ResolutionStep::frame_page,
         FailureCause::frame_values_missing, 0, Ending::emptied_output},
        {"the frame page is a 503", share, Fault::none, "/fn?", page("busy", 503),
         ResolutionStep::frame_page, FailureCause::http_status, 503, Ending::emptied_output},
        {"the endpoint drops the connection",
         share,
         Fault::answer_reset,
         "",
         {},
         ResolutionStep::endpoint,
         FailureCause::cannot_connect,
         0,
         Ending::emptied_output},
        {"the endpoint answer is cut",
         share,
         Fault::answer_cut,
         "",
         {},
         ResolutionStep::endpoint,
         FailureCause::transfer_failed,
         0,
         Ending::emptied_output},
        {"the endpoint answers 500",
         share,
         Fault::answer_status_500,
         "",
         {},
         ResolutionStep::endpoint,
         FailureCause::http_status,
         500,
         Ending::emptied_output},
        {"the endpoint answer is JSON cut short",
         share,
         Fault::answer_bad_json,
         "",
         {},
         ResolutionStep::endpoint,
         FailureCause::answer_not_json,
         0,
         Ending::emptied_output},
        {"the endpoint answer lacks url",
         share,
         Fault::answer_lacks_url,
         "",
         {},
         ResolutionStep::endpoint,
         FailureCause::answer_lacks_address,
         0,
         Ending::emptied_output},
        {"the endpoint names a file:// server", share, Fault::none, "/ajaxm.php",
         page(R"({"dom":"file:///etc","url":"passwd"})"), ResolutionStep::file_address,
         FailureCause::not_http_address, 0, Ending::emptied_output},
        {"the file address does not redirect",
         share,
         Fault::location_missing,
         "",
         {},
         ResolutionStep::file_address,
         FailureCause::no_redirect,
         0,
         Ending::emptied_output},
        {"the file address is a 410", share, Fault::none, "/file/", page("gone", 410),
         ResolutionStep::file_address, FailureCause::http_status, 410, Ending::emptied_output},
        {"the Location is empty",
         share,
         Fault::location_empty,
         "",
         {},
         ResolutionStep::file_address,
         FailureCause::empty_location,
         0,
         Ending::emptied_output},
        {"the Location is a javascript: address", share, Fault::none, "/file/",
         redirect("javascript:alert(1)"), ResolutionStep::file_address,
         FailureCause::refused_location, 0, Ending::emptied_output},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stand_in.set_fault(row.fault);
        // The lambda captures row by reference and is replaced at the end of each row, so it never
        // outlives the row it reads. An empty prefix replaces nothing.
        stand_in.set_override([&](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
            if (row.override_prefix.empty() || !request.target.starts_with(row.override_prefix))
                return std::nullopt;
            return row.reply;
        });
        // The status is 0 in every row except the http_status ones, which pass the code the reply
        // carried.
        expect_failure(resolve(row.address), row.step, row.cause, row.ending, row.status);
        stand_in.set_fault(Fault::none);
        stand_in.set_override({});
        // A normal resolution right after each failure must succeed, so no failure leaves state
        // that breaks the next run.
        EXPECT_EQ(resolve(share).outcome.direct_address, stand_in.direct_address());
    }
    // The https-to-http redirect was refused before any request reached the plain server.
    EXPECT_EQ(plain.request_count(), 0u) << "nothing went out in clear";
}

TEST_F(TrustworthyResultsTest, TheWireCarriesTheTypedAddressByteForByte) {
    struct Row {
        const char* name;
        std::string typed_query;     // after the sample share's path and its "?"
        std::string expected_query;  // as the request target carries it
    };
    // Printable ASCII, including an existing %41, goes out unchanged. Non-ASCII bytes are
    // percent-encoded one byte at a time, whether or not they form valid UTF-8; "\xE9\x80\xFF"
    // becomes %E9%80%FF. The characters " < > ` are encoded too. A space, a NUL or any other
    // control byte ends the address, and everything after it is dropped.
    const std::vector<Row> rows = {
        {"plain ASCII stays", "abc?x=1&y=%41", "abc?x=1&y=%41"},
        {"Chinese as its UTF-8 bytes", "样本", "%E6%A0%B7%E6%9C%AC"},
        {"a character outside code page 936", "🙂é", "%F0%9F%99%82%C3%A9"},
        {"invalid UTF-8 as the raw bytes", "\xE9\x80\xFF\xCE\xC4", "%E9%80%FF%CE%C4"},
        {"a space ends the address", "a b", "a"},
        {"so does a NUL", std::string("a\0b", 3), "a"},
        {"and any other control byte", "a\x1B[2J", "a"},
        {"quotes and angle brackets", "\"<>`", "%22%3C%3E%60"},
        {"a trailing lead byte", "x\xB0", "x%B0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared so that the four requests below belong to this row alone.
        stand_in.server().clear_requests();
        // The stand-in knows its sample share whatever the query, so every row resolves.
        const RecordingFrontEnd front_end =
            resolve(stand_in.share_address() + "?" + row.typed_query);
        EXPECT_EQ(front_end.outcome.direct_address, stand_in.direct_address());
        const std::vector<LoopbackRequest> sent = stand_in.server().requests();
        ASSERT_EQ(sent.size(), 4u);
        const std::string expected_target = "/s/vintrel-sample?" + row.expected_query;
        EXPECT_EQ(sent[0].target, expected_target);
        // The Referer is the origin plus the same encoded target, so the header carries the
        // address in exactly the form the request line does.
        EXPECT_EQ(sent[0].header("Referer"), stand_in.origin() + expected_target);
        // The default lines after the Referer line are all there.
        EXPECT_EQ(sent[0].header("Accept-Language"), "zh-cn");
    }
}

// Three views of one Location. The location path is what the server sent, the printed path is the
// outcome's direct address, and the window path is the front end's output. Control characters, C0,
// DEL and C1 alike, and the U+202E override are percent-encoded in both views, as are bytes that
// are not valid UTF-8. A character code page 936 lacks is encoded only in the window, and a space
// stays in both.
TEST_F(TrustworthyResultsTest, TheDirectAddressIsTheLocationWithNothingLostAndNothingRaw) {
    struct Row {
        const char* name;
        std::string location_path;  // after the origin
        std::string printed_path;   // the outcome's address
        std::string window_path;    // what the window shows, in UTF-8
    };
    const std::vector<Row> rows = {
        {"ASCII", "/d/a.bin?x=1%20", "/d/a.bin?x=1%20", "/d/a.bin?x=1%20"},
        {"Chinese that code page 936 has", "/d/样本.bin", "/d/样本.bin", "/d/样本.bin"},
        {"a character code page 936 lacks, next to one it has", "/d/🙂é.bin", "/d/🙂é.bin",
         "/d/%F0%9F%99%82é.bin"},
        {"raw GBK bytes (not UTF-8)", "/d/\xCE\xC4.bin", "/d/%CE%C4.bin", "/d/%CE%C4.bin"},
        {"terminal escapes, BEL, BS, DEL", "/d/\x1B[31mred\x07\x08\x7F", "/d/%1B[31mred%07%08%7F",
         "/d/%1B[31mred%07%08%7F"},
        {"a C1 control and a direction override",
         "/d/\xC2\x9B"
         "1m\xE2\x80\xAEx",
         "/d/%C2%9B1m%E2%80%AEx", "/d/%C2%9B1m%E2%80%AEx"},
        {"a space inside stays", "/d/a b.bin", "/d/a b.bin", "/d/a b.bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stand_in.set_override([&](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
            if (!request.target.starts_with("/file/"))
                return std::nullopt;
            return redirect(stand_in.origin() + row.location_path);
        });
        const RecordingFrontEnd front_end = resolve(stand_in.share_address());
        // Every row must succeed: nothing in the Location is a reason to refuse it.
        EXPECT_FALSE(front_end.outcome.failure.has_value());
        EXPECT_EQ(front_end.outcome.direct_address, stand_in.origin() + row.printed_path);
        EXPECT_EQ(front_end.output, stand_in.origin() + row.window_path);
    }
}

TEST_F(TrustworthyResultsTest, CompressedBodiesAreReadAndNobodyAsksForThem) {
    // The share page comes gzip-compressed in one pass and the endpoint answer deflate-compressed
    // in the other. Either way the run must reach the same direct address.
    for (const Fault fault : {Fault::share_page_gzip, Fault::answer_deflate}) {
        stand_in.set_fault(fault);
        stand_in.server().clear_requests();
        const RecordingFrontEnd front_end = resolve(stand_in.share_address());
        EXPECT_EQ(front_end.outcome.direct_address, stand_in.direct_address());
        for (const LoopbackRequest& request : stand_in.server().requests()) {
            // No request asks for compression, so these compressed replies arrive unasked and must
            // still be decoded.
            EXPECT_FALSE(request.header("Accept-Encoding").has_value()) << request.target;
        }
    }
}

// The answers run as script; none may hold the resolution past its 3 s script budget, however
// it spends its time. The figure printed is the whole resolution, four exchanges included.
TEST_F(TrustworthyResultsTest, NoEndpointAnswerHoldsTheResolutionPastTheScriptBudget) {
    struct Row {
        const char* name;
        std::string answer;
    };
    // Each answer tries its own way to keep the script engine busy. These are plain loops, loops
    // that catch their own interruption, getters that run when dom or url is read, heap exhaustion
    // with retried allocations, recursion that catches its overflow, and nested-quantifier
    // backtracking on a string with no 'b'.
    const std::vector<Row> rows = {
        {"an endless loop", "(function(){for(;;){}})()"},
        {"a loop that catches its own interruption",
         "(function(){for(;;){try{for(;;){}}catch(e){}}})()"},
        {"getters that loop on dom and url", "{get dom(){for(;;){}},get url(){for(;;){}}}"},
        {"getters that catch their interruption",
         "{get dom(){for(;;){try{for(;;){}}catch(e){}}},get url(){for(;;){try{for(;;){}}catch(e){}"
         "}}}"},
        {"a full heap of reachable objects, then endless failing allocations",
         "(function(){var k=[];try{for(;;){k.push({a:k.length,b:[k.length]})}}catch(e){}"
         "for(;;){try{k.push(new Array(4096).join('z'))}catch(e){}}})()"},
        {"deep recursion that catches its overflow",
         "(function f(){try{return f()+1}catch(e){return f()}})()"},
        {"a backtracking regular expression",
         "/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stand_in.set_override([&](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
            if (request.target != "/ajaxm.php")
                return std::nullopt;
            return page(row.answer);
        });
        // steady_clock is monotonic, so a wall-clock change cannot distort the figure.
        const auto started = std::chrono::steady_clock::now();
        const RecordingFrontEnd front_end = resolve(stand_in.share_address());
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // The figure is printed on every row, passing or not, to measure how close each case comes
        // to the budget.
        std::printf("%-70s %5lld ms\n", row.name, static_cast<long long>(elapsed.count()));
        // Each row must fail at the endpoint step and empty the output, not succeed with whatever
        // the script left.
        ASSERT_TRUE(front_end.outcome.failure.has_value());
        EXPECT_EQ(step_name(front_end.outcome.failure->step), step_name(ResolutionStep::endpoint));
        EXPECT_EQ(front_end.output, "");
        // A ceiling against hangs, well above the budget; the figures above are the measure.
        EXPECT_LT(elapsed, std::chrono::seconds(6));
        // After a stopped script, the next normal resolution must still succeed, so the engine is
        // usable again after each interruption.
        stand_in.set_override({});
        EXPECT_EQ(resolve(stand_in.share_address()).outcome.direct_address,
                  stand_in.direct_address());
    }
}

}  // namespace

}  // namespace vintrel
