// web_request where a careless transfer would betray the caller: an https exchange that is
// redirected to http, cookies from https offered over http, more than one Cookie line, bodies
// compressed without being asked, and addresses ending in a lead byte. Each case also checks
// the reason the report gives.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "HttpRequestComponent.h"
#include "HttpTestSupport.h"
#include "vintrel/http/WebRequest.h"

namespace vintrel {

namespace {

// Compresses body in one deflate call: window bits 31 give a gzip wrapper and 15 a zlib wrapper.
// deflateBound sizes the buffer so a single Z_FINISH completes, and the string is then cut to
// total_out. Failures go through EXPECT_EQ because the ASSERT macros only work in functions
// returning void.
std::string compressed(const std::string& body, bool gzip) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Counts header lines that begin with name and a colon, compared byte for byte. So "Cookie"
// matches "Cookie: a=1" but not "cookie: a=1" or "Cookie2: x". The callers use it to prove a
// header went out on exactly one line.
size_t count_lines(const LoopbackRequest& request, const std::string& name) {
    return static_cast<size_t>(
        std::count_if(request.header_lines.begin(), request.header_lines.end(),
                      [&](const std::string& line) { return line.starts_with(name + ":"); }));
}

TEST(WebRequestTrust, AnHttpsExchangeIsNeverRedirectedToHttp) {
    LoopbackServer plain([](const LoopbackRequest&) { return LoopbackReply{}; },
                         LoopbackServer::Transport::plain);
    // Any target other than the two named below gets a 302 that sets a cookie and points at the
    // plain server. /secure-hop redirects relatively to /secure-end, which answers 200 with ok.
    LoopbackServer secure([&](const LoopbackRequest& request) {
        LoopbackReply reply;
        reply.status = 302;
        reply.header_lines = {"Set-Cookie: sid=secret",
                              "Location: " + plain.origin() + "/in-clear"};
        if (request.target == "/secure-hop") {
            reply.header_lines = {"Location: /secure-end"};
        } else if (request.target == "/secure-end") {
            reply.status = 200;
            reply.header_lines.clear();
            reply.body = "ok";
        }
        return reply;
    });
    ASSERT_TRUE(plain.running());
    ASSERT_TRUE(secure.running());

    WebRequestReport report;
    int32_t status = -1;
    // /start is redirected to http. The call must give an empty body, status 0 and
    // insecure_redirect, and the plain server must log no request, so the cookie set alongside the
    // redirect never travels in clear.
    const Bytes body =
        web_request(text(secure.origin() + "/start"), {.status_code = &status, .report = &report});
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(report.failure, RequestFailure::insecure_redirect);
    EXPECT_EQ(plain.request_count(), 0u);

    // https to https is followed as before.
    EXPECT_EQ(str(web_request(text(secure.origin() + "/secure-hop"), {.report = &report})), "ok");
    // The report object is reused, so this also shows each call overwrites the previous reason.
    EXPECT_EQ(report.failure, RequestFailure::none);

    // Suppressed, the redirect itself comes back, with its Location.
    Text headers;
    // With redirects suppressed the 302 is the answer itself, so the reason stays none and the raw
    // header bytes still hold the Location pointing at http.
    web_request(text(secure.origin() + "/start"),
                {.returned_headers = &headers, .suppress_redirects = true, .report = &report});
    EXPECT_EQ(report.failure, RequestFailure::none);
    EXPECT_NE(report.header_bytes.find("Location: " + plain.origin()), std::string::npos);
}

// One request object, so the handle's cookie store carries over; ports do not separate
// cookies, so both servers are the same host to it.
TEST(WebRequestTrust, CookiesFromHttpsNeverGoOutOverHttpAndGoOutOnOneLine) {
    // Both cookies carry Path=/ so they apply to /b as well as to /a.
    LoopbackServer plain(
        [](const LoopbackRequest&) {
            LoopbackReply reply;
            reply.header_lines = {"Set-Cookie: clear=1; Path=/"};
            return reply;
        },
        LoopbackServer::Transport::plain);
    LoopbackServer secure([](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.header_lines = {"Set-Cookie: sid=secret; Path=/"};
        return reply;
    });
    ASSERT_TRUE(plain.running());
    ASSERT_TRUE(secure.running());
    provide_http_request_component();
    AutomationObject request_object;
    ASSERT_TRUE(create_component(request_object, http_request_class));

    // The /a requests only plant the two cookies. Each server then logs a /b request too, so index
    // 1 below is the /b request.
    web_request(text(plain.origin() + "/a"), {.request_object = &request_object});
    web_request(text(secure.origin() + "/a"), {.request_object = &request_object});
    // One caller cookie comes through cookies and another through the caller's own Cookie line.
    // Both must be merged into the single line the handle sends.
    Text cookies = "given=2";
    Text headers = "Cookie: line=3";
    web_request(text(plain.origin() + "/b"),
                {.cookies = &cookies, .headers = &headers, .request_object = &request_object});
    // Set again so the https request starts from the same caller text as the http one.
    cookies = "given=2";
    headers = "Cookie: line=3";
    web_request(text(secure.origin() + "/b"),
                {.cookies = &cookies, .headers = &headers, .request_object = &request_object});

    const std::vector<LoopbackRequest> over_http = plain.requests();
    const std::vector<LoopbackRequest> over_https = secure.requests();
    ASSERT_EQ(over_http.size(), 2u);
    ASSERT_EQ(over_https.size(), 2u);
    EXPECT_EQ(count_lines(over_http[1], "Cookie"), 1u);
    // The exact string proves sid=secret is left out over http, and that the stored cookie
    // precedes the caller's two.
    EXPECT_EQ(over_http[1].header("Cookie"), "clear=1; given=2; line=3");
    EXPECT_EQ(count_lines(over_https[1], "Cookie"), 1u);
    // Over https only the presence of each part is checked. value_or gives empty text when no
    // Cookie line arrived, which then fails every find.
    const std::string sent = over_https[1].header("Cookie").value_or("");
    EXPECT_NE(sent.find("sid=secret"), std::string::npos) << sent;
    EXPECT_NE(sent.find("clear=1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("given=2; line=3"), std::string::npos) << sent;
}

TEST(WebRequestTrust, CompressedBodiesAreDecodedWithoutAskingForThem) {
    const std::string page(3000, 'p');
    // Dropping the two-byte zlib header leaves a raw deflate stream.
    const std::string raw_deflate = compressed(page, false).substr(2);  // without zlib's frame
    struct Row {
        const char* name;
        std::string coding;
        std::string body;
        std::string request_header;           // a line of the caller's
        std::optional<std::string> expected;  // nothing: the exchange fails
    };
    // Rows with no request header must be decoded even though no Accept-Encoding went out. Deflate
    // shows the coding name matches regardless of case. An unknown coding passes through
    // untouched, while bad gzip, truncated gzip and 80 MiB of compressed zeros fail the whole
    // exchange.
    const std::vector<Row> rows = {
        {"gzip, not asked for", "gzip", compressed(page, true), "", page},
        {"deflate, not asked for", "deflate", compressed(page, false), "", page},
        {"deflate without its zlib frame", "Deflate", raw_deflate, "", page},
        {"gzip, asked for by the caller", "gzip", compressed(page, true), "Accept-Encoding: gzip",
         page},
        {"no coding", "", page, "", page},
        {"a coding nobody knows comes as sent", "x-unknown", page, "", page},
        {"gzip that is not gzip", "gzip", page, "", std::nullopt},
        {"gzip cut short", "gzip", compressed(page, true).substr(0, 20), "", std::nullopt},
        {"gzip that inflates past the body limit", "gzip",
         compressed(std::string(size_t{80} << 20, '\0'), true), "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh server for each row. The handler captures row by reference, which stays valid
        // because the server is destroyed at the end of the iteration.
        LoopbackServer server([&](const LoopbackRequest&) {
            LoopbackReply reply;
            if (!row.coding.empty()) {
                reply.header_lines = {"Content-Encoding: " + row.coding};
            }
            reply.body = row.body;
            return reply;
        });
        ASSERT_TRUE(server.running());
        Text headers = text(row.request_header);
        WebRequestReport report;
        const Bytes body =
            web_request(text(server.origin() + "/"), {.headers = &headers, .report = &report});
        if (row.expected) {
            EXPECT_EQ(str(body), *row.expected);
            EXPECT_EQ(report.failure, RequestFailure::none);
        } else {
            // A failed decode gives no partial body, only an empty one.
            EXPECT_TRUE(body.empty());
            EXPECT_EQ(report.failure, RequestFailure::transfer_failed);
        }
        const std::vector<LoopbackRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto accept_encoding = requests[0].header("Accept-Encoding");
        // The client adds no Accept-Encoding of its own. When the caller supplies one, it goes out
        // once and is not doubled.
        if (row.request_header.empty()) {
            EXPECT_FALSE(accept_encoding.has_value());
        } else {
            EXPECT_EQ(accept_encoding, "gzip");
            EXPECT_EQ(count_lines(requests[0], "Accept-Encoding"), 1u);
        }
    }
}

// The Referer line takes the address; an address whose last byte is a lead byte must not take
// the line break after it as its trail byte and swallow the next default line.
TEST(WebRequestTrust, AnAddressEndingInALeadByteKeepsEveryDefaultLine) {
    LoopbackServer server([](const LoopbackRequest&) { return LoopbackReply{}; });
    ASSERT_TRUE(server.running());
    for (const std::string last : {"\x81", "\xB0", "\xFE"}) {
        // Cleared on each pass so index 0 is this iteration's request.
        server.clear_requests();
        WebRequestReport report;
        web_request(text(server.origin() + "/x" + last), {.report = &report});
        EXPECT_EQ(report.failure, RequestFailure::none);
        const std::vector<LoopbackRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // These default lines are checked one by one, and Referer must appear exactly once, not
        // merged into a neighbour.
        EXPECT_EQ(requests[0].header("Accept-Language"), "zh-cn");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(count_lines(requests[0], "Referer"), 1u);
    }
}

TEST(WebRequestTrust, TheReportNamesWhyNothingArrived) {
    // The first server is destroyed at the end of the inner block, so closed_port has no listener
    // by the time the rows run.
    uint16_t closed_port = 0;
    {
        LoopbackServer gone([](const LoopbackRequest&) { return LoopbackReply{}; });
        closed_port = gone.port();
    }
    // The three servers fail at different points. One closes before sending any byte, one closes
    // after 1000 of 5000 body bytes, and one sends nothing while holding the connection open.
    LoopbackServer dropping([](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.close_after_bytes = 0;
        return reply;
    });
    LoopbackServer cutting([](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.body = std::string(5000, 'b');
        reply.close_after_bytes = 1000;
        return reply;
    });
    LoopbackServer stalling([](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.hold_after_bytes = 0;
        return reply;
    });
    struct Row {
        const char* name;
        std::string url;
        int32_t timeout_seconds;
        RequestFailure failure;
    };
    // Only the stalling row passes a time-out, of one second. The CR LF address is refused like
    // the ftp one, and a drop before any answer counts as cannot_connect, not transfer_failed.
    const std::vector<Row> rows = {
        {"not http", "ftp://127.0.0.1/", 0, RequestFailure::not_requestable},
        {"a line break in the address", "https://127.0.0.1/a\r\nb", 0,
         RequestFailure::not_requestable},
        {"a name that does not resolve", "https://no-such-host.invalid/", 0,
         RequestFailure::name_not_resolved},
        {"a closed port", "https://127.0.0.1:" + std::to_string(closed_port) + "/", 0,
         RequestFailure::cannot_connect},
        {"dropped before an answer", dropping.origin() + "/", 0, RequestFailure::cannot_connect},
        {"cut inside the body", cutting.origin() + "/", 0, RequestFailure::transfer_failed},
        {"no answer within the time-out", stalling.origin() + "/", 1, RequestFailure::timed_out},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WebRequestReport report;
        int32_t status = -1;
        const Bytes body = web_request(
            text(row.url),
            {.status_code = &status, .timeout_seconds = row.timeout_seconds, .report = &report});
        // Every failure gives an empty body, status 0 and no header bytes, so the reason alone
        // tells the cases apart.
        EXPECT_TRUE(body.empty());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(report.failure, row.failure);
        EXPECT_TRUE(report.header_bytes.empty());
    }
}

}  // namespace

}  // namespace vintrel
