// web_request when the exchange cannot or must not happen: unreachable hosts, addresses and
// redirects of other schemes, line breaks meant to inject headers, oversized bodies, stalled
// and broken servers. Each ends like a broken connection: empty body, empty header block,
// status 0, and the cookie string only normalised.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "vintrel/http/Transfer.h"
#include "vintrel/http/WebRequest.h"

namespace vintrel {

namespace {

// Collects what web_request hands back. The status starts at -1, so the 0 that expect_failed
// demands can only be there if web_request wrote it.
struct Outcome {
    Bytes body;
    std::string returned_headers = "untouched";
    std::string cookies;
    int32_t status = -1;
};

// The cookie string is passed by pointer so that web_request can rewrite it. Its default "a = 1"
// lets every failing case check that normalisation to "a=1" still happens. A time-out of 0 leaves
// the 15-second default that TimeoutsGoToTheObjectAsMilliseconds shows for 0.
Outcome request(const Text& url, Text headers = {}, int32_t timeout_seconds = 0,
                Text cookies = "a = 1") {
    Outcome outcome;
    // It starts as "stale" so that the "" required by expect_failed proves web_request cleared the
    // header block rather than leaving it alone.
    Text returned_headers = "stale";
    outcome.body = web_request(url, {.cookies = &cookies,
                                     .headers = &headers,
                                     .returned_headers = &returned_headers,
                                     .status_code = &outcome.status,
                                     .timeout_seconds = timeout_seconds});
    outcome.returned_headers = str(returned_headers);
    outcome.cookies = str(cookies);
    // Every path, failing ones included, must pair the component system's initialisation with its
    // end before the call returns.
    EXPECT_EQ(component_use_depth(), 0);
    return outcome;
}

// The common failure signature: no body, an empty header block, status 0, and cookies that are
// normalised but otherwise unchanged.
void expect_failed(const Outcome& outcome) {
    EXPECT_TRUE(outcome.body.empty());
    EXPECT_EQ(outcome.returned_headers, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.cookies, "a=1");
}

LoopbackReply ok_reply() {
    LoopbackReply reply;
    reply.body = "ok";
    return reply;
}

// The server is bound and then destroyed at the end of its scope, so the port belonged to a
// listener that no longer exists.
TEST(WebRequestFailure, AnUnreachablePortGivesEmptyResults) {
    uint16_t port = 0;
    {
        LoopbackServer gone([](const LoopbackRequest&) { return ok_reply(); });
        ASSERT_TRUE(gone.running());
        port = gone.port();
    }
    // The address is built after the scope has closed, so the connection attempt meets the closed
    // port.
    expect_failed(request(text("https://127.0.0.1:" + std::to_string(port) + "/")));
}

// Every refused address must fail before any byte reaches the server, and request_count checks
// this at the end. A valid address on the same server afterwards shows that the server itself was
// reachable.
TEST(WebRequestFailure, OnlyHttpAndHttpsAddressesAreRequested) {
    LoopbackServer server([](const LoopbackRequest&) { return ok_reply(); });
    ASSERT_TRUE(server.running());
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // The list covers other schemes, a missing scheme, a missing scheme with "//", a single slash
    // after the scheme, and raw CR or LF in the path.
    const std::vector<std::string> refused = {
        "file:///etc/hostname",
        "ftp://" + host + "/",
        "gopher://" + host + "/",
        host + "/page",  // no scheme: none is guessed
        "//" + host + "/page",
        "https:/" + host + "/page",
        "https://" + host + "/a\r\nX-Injected: 1",
        "https://" + host + "/a\nX-Injected: 1",
    };
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        expect_failed(request(text(url)));
    }
    // A count of zero shows that refusal happens before connecting, not as a rejection by the
    // server.
    EXPECT_EQ(server.request_count(), 0u);

    // The scheme's letter case does not matter.
    const Outcome upper = request(text("HTTPS://" + host + "/"));
    // "HTTPS" in capitals is accepted and reaches the same server as "https".
    EXPECT_EQ(upper.status, 200);
    EXPECT_EQ(str(upper.body), "ok");
}

// Whatever else cannot stand in a URL is encoded once, here, for every caller: a space, a tab,
// other controls, characters outside ASCII and " < > ` { } reach the server as "%XX", and an
// address already encoded is sent as it is.
TEST(WebRequestFailure, BytesThatCannotStandInAnAddressGoOutEncoded) {
    LoopbackServer server([](const LoopbackRequest&) { return ok_reply(); });
    ASSERT_TRUE(server.running());
    // Each pair maps the raw path given to the target the server receives. The last case keeps
    // "%20" as it is rather than turning it into "%2520", so an existing escape is never encoded
    // twice.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a b", "/a%20b"},
        {"/a\tb", "/a%09b"},
        {"/x?q=\"<>`{}", "/x?q=%22%3C%3E%60%7B%7D"},
        {"/\xCE\xC4 2.txt", "/%E6%96%87%202.txt"},  // code page 936 text, sent as UTF-8
        {"/a%20b?c=%41", "/a%20b?c=%41"},
    };
    for (const auto& [path, target] : cases) {
        SCOPED_TRACE(path);
        // Clearing the server's requests makes requests()[0] belong to this case alone.
        server.clear_requests();
        const Outcome outcome = request(text(server.origin() + path));
        EXPECT_EQ(outcome.status, 200);
        ASSERT_EQ(server.request_count(), 1u);
        EXPECT_EQ(server.requests()[0].target, target);
    }
}

// A 302 whose Location has a scheme other than http or https is not followed. The server sees
// exactly one request, and web_request reports the whole exchange as failed instead of returning
// the 302 itself.
TEST(WebRequestFailure, RedirectsToOtherSchemesAreNotFollowed) {
    const std::vector<std::string> locations = {"file:///etc/hostname", "ftp://127.0.0.1:1/x",
                                                "dict://127.0.0.1:1/x", "data:text/plain,hi"};
    for (const std::string& location : locations) {
        SCOPED_TRACE(location);
        // A fresh server for each location, capturing it by reference, lives only for this
        // iteration.
        LoopbackServer server([&](const LoopbackRequest&) {
            LoopbackReply reply;
            reply.status = 302;
            reply.header_lines = {"Location: " + location};
            return reply;
        });
        ASSERT_TRUE(server.running());
        expect_failed(request(text(server.origin() + "/")));
        EXPECT_EQ(server.request_count(), 1u);
    }
}

// A control byte in a value goes out as "%XX" and a name that is no token is dropped; either
// way no line is injected and the rest of the request goes ahead.
TEST(WebRequestFailure, LineBreaksInHeadersNeverReachTheWire) {
    // expected_lines is checked for presence only, so a row does not claim that other lines are
    // absent.
    struct Row {
        const char* name;
        std::string headers;
        std::string cookies;
        std::vector<std::string> expected_lines;  // besides the default lines
    };
    const std::vector<Row> rows = {
        {"LF in a value",
         "X-A: 1\nX-Injected: 2",
         "a = 1",
         {"Cookie: a = 1", "X-A: 1%0AX-Injected: 2"}},
        {"CR in a value",
         "X-A: 1\rX-Injected: 2",
         "a = 1",
         {"Cookie: a = 1", "X-A: 1%0DX-Injected: 2"}},
        {"LF in the cookie string", "", "a = 1\nX-Injected: 2", {"Cookie: a = 1%0AX-Injected: 2"}},
        {"LF in a name", "X-\nInjected: 2", "a = 1", {"Cookie: a = 1"}},
        {"ESC and BEL in a value", "X-A: \x1B[2J\x07", "", {"X-A: %1B[2J%07"}},
    };
    LoopbackServer server([](const LoopbackRequest&) { return ok_reply(); });
    ASSERT_TRUE(server.running());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.clear_requests();
        const Outcome outcome =
            request(text(server.origin() + "/"), text(row.headers), 0, text(row.cookies));
        EXPECT_EQ(str(outcome.body), "ok");
        EXPECT_EQ(outcome.status, 200);
        const std::vector<LoopbackRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // Each expected line must appear verbatim among the received header lines.
        for (const std::string& line : row.expected_lines) {
            EXPECT_NE(
                std::find(requests[0].header_lines.begin(), requests[0].header_lines.end(), line),
                requests[0].header_lines.end())
                << line;
        }
        // Neither half of a split line may surface. Checking "Injected" covers the case where the
        // name itself held the break.
        for (const std::string& line : requests[0].header_lines) {
            EXPECT_FALSE(line.starts_with("X-Injected") || line.starts_with("Injected")) << line;
        }
        // The default Accept-Language line is still present, which shows that the rest of the
        // request went ahead despite the bad input.
        EXPECT_NE(std::find(requests[0].header_lines.begin(), requests[0].header_lines.end(),
                            "Accept-Language: zh-cn"),
                  requests[0].header_lines.end());
    }
}

// The size limit applies whether or not the server announces the length up front.
TEST(WebRequestFailure, ABodyPastTheLimitFailsTheExchange) {
    struct Row {
        const char* name;
        int64_t size;
        bool content_length;
        bool arrives;
    };
    // Exactly max_response_body_bytes arrives. One byte more fails whether Content-Length
    // announces it or not, and so does four times the limit without an announcement.
    const std::vector<Row> rows = {
        {"exactly the limit", max_response_body_bytes, true, true},
        {"one byte more, announced", max_response_body_bytes + 1, true, false},
        {"one byte more, unannounced", max_response_body_bytes + 1, false, false},
        {"far more, unannounced", max_response_body_bytes * 4, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server([&](const LoopbackRequest&) {
            LoopbackReply reply;
            // The server generates the body from LoopbackReply::generated_byte. framing_headers
            // decides whether the length is announced.
            reply.generated_body_bytes = static_cast<uint64_t>(row.size);
            reply.framing_headers = row.content_length;
            return reply;
        });
        ASSERT_TRUE(server.running());
        const Outcome outcome = request(text(server.origin() + "/big"));
        // A body over the limit must look like any other failure, with no partial body and no
        // headers.
        if (!row.arrives) {
            expect_failed(outcome);
            continue;
        }
        EXPECT_EQ(outcome.status, 200);
        // The body holds exactly the limit, not a byte fewer.
        ASSERT_EQ(outcome.body.size(), row.size);
        const std::string_view body = outcome.body.view();
        // Comparing the first and last bytes against the generator shows that neither end was cut
        // or shifted.
        EXPECT_EQ(body.front(), LoopbackReply::generated_byte(0));
        EXPECT_EQ(body.back(), LoopbackReply::generated_byte(static_cast<uint64_t>(row.size - 1)));
    }
}

// The stream of a small complete reply, for cutting and stalling at chosen bytes.
const std::string reply_head =
    "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n";
// reply_head is 59 bytes (17 for the status line, 21 for Content-Length, 19 for Connection, then
// an empty line). With exactly the 100 announced bytes after it, the full stream is a complete
// reply, and any cut before its end leaves it incomplete.
const std::string reply_stream = reply_head + std::string(100, 'x');

// after_bytes is how many bytes of reply_stream the server sends before it stalls or closes.
struct StopRow {
    const char* name;
    uint64_t after_bytes;
};
// An offset of 5 falls inside "HTTP/". An offset of 30 falls in the Content-Length line, past the
// 17-byte status line. reply_head.size() + 50 is 109, which is halfway through the 100-byte body.
const std::vector<StopRow> stop_rows = {
    {"before the first byte", 0},
    {"inside the status line", 5},
    {"inside the header block", 30},
    {"inside the body", reply_head.size() + 50},
};

// The server sends after_bytes and then goes silent without closing. With a 1-second time-out the
// request must fail well within 10 seconds.
TEST(WebRequestFailure, AServerThatStopsSendingEndsWithinTheTimeout) {
    for (const StopRow& row : stop_rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server([&](const LoopbackRequest&) {
            LoopbackReply reply;
            reply.raw = reply_stream;
            reply.hold_after_bytes = row.after_bytes;
            return reply;
        });
        ASSERT_TRUE(server.running());
        const auto started = std::chrono::steady_clock::now();
        // The third argument is a time-out of one second.
        const Outcome outcome = request(text(server.origin() + "/"), {}, 1);
        const auto took = std::chrono::steady_clock::now() - started;
        expect_failed(outcome);
        // One second of silence plus the watchdog's granularity; far below the defaults.
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

// The full 159-byte stream at one byte a second would take more than two minutes. Failing within
// 10 seconds shows that the exchange is ended long before the reply could complete.
TEST(WebRequestFailure, AServerThatTricklesEndsWithinTheTimeout) {
    // One byte a second never leaves the connection idle for a whole second.
    LoopbackServer server([&](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.raw = reply_stream;
        reply.trickle_bytes = 1;
        reply.trickle_delay = std::chrono::milliseconds(1000);
        return reply;
    });
    ASSERT_TRUE(server.running());
    const auto started = std::chrono::steady_clock::now();
    expect_failed(request(text(server.origin() + "/"), {}, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// The server closes after after_bytes. Even in the body row, where the status line and headers
// arrived whole, nothing of the reply reaches the caller.
TEST(WebRequestFailure, AReplyCutShortGivesNothingOfIt) {
    for (const StopRow& row : stop_rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server([&](const LoopbackRequest&) {
            LoopbackReply reply;
            reply.raw = reply_stream;
            reply.close_after_bytes = row.after_bytes;
            return reply;
        });
        ASSERT_TRUE(server.running());
        expect_failed(request(text(server.origin() + "/")));
    }
}

}  // namespace

}  // namespace vintrel
