// web_request against a real HTTPS server on 127.0.0.1: what goes on the wire, what comes
// back into the caller's variables, and the calls made on the request object.
#include "vintrel/http/WebRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestSupport.h"

namespace vintrel {

namespace {

// The User-Agent line that web_request adds when the caller's header text does not contain the
// name.
const std::string user_agent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
// The Content-Type line added by default, which the first rows show being sent even on a GET.
const std::string form_type = "Content-Type: application/x-www-form-urlencoded";

class WebRequestTest : public testing::Test {
protected:
    // Every path pairs the component system's initialisation with its end.
    void TearDown() override { EXPECT_EQ(component_use_depth(), 0); }
};

// A 200 reply with a short body, used by most tests.
LoopbackReply ok_reply(std::string body = "ok") {
    LoopbackReply reply;
    reply.body = std::move(body);
    return reply;
}

TEST_F(WebRequestTest, CompletesHeadersInPlaceAndSendsThemInOrder) {
    struct Row {
        const char* name;
        std::string headers;  // given; "U" stands for the request address
        std::string cookies;
        std::string completed;             // the caller's variable afterwards
        std::vector<std::string> on_wire;  // after Host
    };
    // The text appended to the caller's headers after Accept. Each added line is preceded by
    // "\r\n", and "U" is expanded to the request address.
    const std::string defaults =
        "\r\nReferer: U\r\nAccept-Language: zh-cn\r\n" + user_agent + "\r\n" + form_type;
    const std::vector<std::string> default_lines = {"Referer: U", "Accept-Language: zh-cn",
                                                    user_agent, form_type};
    // Appends the default lines to the given lines in the order they are sent.
    auto with_defaults = [&](std::vector<std::string> lines) {
        lines.insert(lines.end(), default_lines.begin(), default_lines.end());
        return lines;
    };
    // A default is skipped when its exact name appears anywhere in the caller's text, even inside
    // a value or in another case spelling. For example, "X-Note: Referer: none" suppresses the
    // Referer line, while "accept:" does not suppress "Accept". Blank lines stay in the caller's
    // variable but are not sent. A caller's "Cookie: c=3" stays in the variable yet is sent merged
    // after the cookie string as "a=1; b=2; c=3".
    const std::vector<Row> rows = {
        {"empty", "", "", "Accept: */*" + defaults, with_defaults({"Accept: */*"})},
        {"own lines keep their place, colons stay in the value",
         "User-Agent: Test/1\r\nX-Time: 12:30:05",
         "",
         "User-Agent: Test/1\r\nX-Time: 12:30:05\r\nAccept: */*\r\nReferer: U\r\n"
         "Accept-Language: zh-cn\r\n" +
             form_type,
         {"User-Agent: Test/1", "X-Time: 12:30:05", "Accept: */*", "Referer: U",
          "Accept-Language: zh-cn", form_type}},
        {"a lower-case accept does not count", "accept: text/html", "",
         "accept: text/html\r\nAccept: */*" + defaults,
         with_defaults({"accept: text/html", "Accept: */*"})},
        {"empty lines and a trailing line break send nothing", "X-A: 1\r\n\r\nX-B: 2\r\n", "",
         "X-A: 1\r\n\r\nX-B: 2\r\n\r\nAccept: */*" + defaults,
         with_defaults({"X-A: 1", "X-B: 2", "Accept: */*"})},
        {"a name is found anywhere, even inside a value",
         "X-Note: Referer: none",
         "",
         "X-Note: Referer: none\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n" + user_agent +
             "\r\n" + form_type,
         {"X-Note: Referer: none", "Accept: */*", "Accept-Language: zh-cn", user_agent, form_type}},
        {"names and values are trimmed; a line without colon is dropped by the object",
         "  X-Pad  :   v  \r\nNoColonHere", "",
         "  X-Pad  :   v  \r\nNoColonHere\r\nAccept: */*" + defaults,
         with_defaults({"X-Pad: v", "Accept: */*"})},
        {"the cookie string comes first and a Cookie line of the caller joins it: one line",
         "Cookie: c=3", "a=1; b=2", "Cookie: c=3\r\nAccept: */*" + defaults,
         with_defaults({"Cookie: a=1; b=2; c=3", "Accept: */*"})},
        {"one line holding every name is sent as one header",
         "X: Accept: Referer: Accept-Language: User-Agent: Content-Type:",
         "",
         "X: Accept: Referer: Accept-Language: User-Agent: Content-Type:",
         {"X: Accept: Referer: Accept-Language: User-Agent: Content-Type:"}},
    };

    LoopbackServer server([](const LoopbackRequest&) { return ok_reply(); });
    ASSERT_TRUE(server.running());
    const std::string url = server.origin() + "/page?id=7";
    // Replaces every "Referer: U" (10 characters) with the real address. The replacement starts
    // "Referer: h", so the loop cannot match its own output and always ends.
    auto expand = [&](std::string value) {
        for (size_t at; (at = value.find("Referer: U")) != std::string::npos;) {
            value.replace(at, 10, "Referer: " + url);
        }
        return value;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.clear_requests();
        Text headers = text(row.headers);
        Text cookies = text(row.cookies);
        int32_t status = 0;
        // Only cookies, headers and status are given, so the method defaults to GET.
        const Bytes body = web_request(
            text(url), {.cookies = &cookies, .headers = &headers, .status_code = &status});
        EXPECT_EQ(str(body), "ok");
        EXPECT_EQ(status, 200);
        // The caller's header variable is rewritten in place with the defaults it lacked.
        EXPECT_EQ(str(headers), expand(row.completed));
        const std::vector<LoopbackRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/page?id=7");
        EXPECT_EQ(requests[0].version, "HTTP/1.1");
        // Host comes first, then the row's lines in exactly their listed order.
        std::vector<std::string> expected = {host_line(server)};
        for (const std::string& line : row.on_wire) {
            expected.push_back(expand(line));
        }
        EXPECT_EQ(requests[0].header_lines, expected);
    }
}

TEST_F(WebRequestTest, MethodsAndBodies) {
    struct Row {
        const char* name;
        int32_t method;
        std::string post_text;
        std::string post_bytes;
        std::string wire_method;
        std::string wire_body;
        std::string result;  // HEAD answers without a body
    };
    // Only 1 and 2 choose POST and HEAD; 0, -1 and 3 all give GET. Non-empty post_bytes win over
    // post_text even when they hold a NUL byte, while empty bytes fall back to the text.
    const std::vector<Row> rows = {
        {"0 is GET", 0, "", "", "GET", "", "answer"},
        {"-1 is GET", -1, "", "", "GET", "", "answer"},
        {"3 is GET", 3, "", "", "GET", "", "answer"},
        {"POST of text", 1, "a=1&b=2", "", "POST", "a=1&b=2", "answer"},
        {"POST of an empty text", 1, "", "", "POST", "", "answer"},
        {"bytes win over text, zero bytes included", 1, "ignored", std::string("x\0y", 3), "POST",
         std::string("x\0y", 3), "answer"},
        // 你好 in code page 936 goes out as UTF-8.
        {"text goes out as UTF-8", 1, "\xC4\xE3\xBA\xC3", "", "POST", "\xE4\xBD\xA0\xE5\xA5\xBD",
         "answer"},
        {"HEAD", 2, "", "", "HEAD", "", ""},
    };
    LoopbackServer server([](const LoopbackRequest&) { return ok_reply("answer"); });
    ASSERT_TRUE(server.running());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.clear_requests();
        const Text post_text = text(row.post_text);
        // post_bytes is empty in most rows, which counts as not given.
        const Bytes post_bytes(row.post_bytes);
        int32_t status = 0;
        const Bytes body = web_request(text(server.origin() + "/m"), {.method = row.method,
                                                                      .post_text = &post_text,
                                                                      .status_code = &status,
                                                                      .post_bytes = &post_bytes});
        EXPECT_EQ(status, 200);
        EXPECT_EQ(str(body), row.result);
        const std::vector<LoopbackRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, row.wire_method);
        EXPECT_EQ(requests[0].body, row.wire_body);
        // Content-Length is sent only with POST, including "0" for an empty body, and it is the
        // last header line.
        const std::optional<std::string> length = requests[0].header("Content-Length");
        if (row.wire_method == "POST") {
            EXPECT_EQ(length, std::to_string(row.wire_body.size()));
            EXPECT_EQ(requests[0].header_lines.back(), "Content-Length: " + *length);
        } else {
            EXPECT_EQ(length, std::nullopt);
        }
    }
}

TEST_F(WebRequestTest, CollectsNormalisesAndMergesTheReturnedCookies) {
    LoopbackServer server([](const LoopbackRequest&) {
        LoopbackReply reply = ok_reply();
        // Set-Cookie is spelled in three cases. X-Set-Cookie-Note only contains the name inside a
        // longer one.
        reply.header_lines = {"Set-Cookie: sid=abc; Path=/; HttpOnly", "set-cookie: lang=en",
                              "X-Set-Cookie-Note: v", "SET-COOKIE:  theme = dark ; Max-Age=60",
                              "X-Other: 1"};
        return reply;
    });
    ASSERT_TRUE(server.running());
    Text cookies = "lang=zh; keep = 1";
    Text returned_cookies = "stale";
    Text returned_headers = "stale";
    int32_t status = 0;
    const Bytes body =
        web_request(text(server.origin() + "/"), {.cookies = &cookies,
                                                  .returned_cookies = &returned_cookies,
                                                  .returned_headers = &returned_headers,
                                                  .status_code = &status});
    EXPECT_EQ(str(body), "ok");
    EXPECT_EQ(status, 200);
    // Every response line except the status line comes back, each ending in "\r\n". The values,
    // the double space included, are untouched.
    EXPECT_EQ(str(returned_headers),
              "Set-Cookie: sid=abc; Path=/; HttpOnly\r\nSet-Cookie: lang=en\r\n"
              "X-Set-Cookie-Note: v\r\nSet-Cookie:  theme = dark ; Max-Age=60\r\nX-Other: 1\r\n"
              "Content-Length: 2\r\nConnection: close\r\n");
    // Attributes after the first ";" are dropped; a line naming Set-Cookie inside a longer
    // name counts whole; the merge removes every space.
    EXPECT_EQ(str(returned_cookies), "sid=abc;lang=en;X-Set-Cookie-Note:v;theme=dark");
    // Returned cookies come first, in arrival order, and are followed by the caller's cookies
    // whose names were not returned. Here lang=en replaces lang=zh and "keep = 1" becomes keep=1,
    // all joined with "; ".
    EXPECT_EQ(str(cookies), "sid=abc; lang=en; X-Set-Cookie-Note:v; theme=dark; keep=1");
    // The caller's cookie string went out as the caller held it.
    EXPECT_EQ(server.requests().at(0).header("Cookie"), "lang=zh; keep = 1");
}

// Merging with no cookies returned normalises "a = 1;  b=2; a=1; gone=deleted" to "a=1; b=2".
// Spaces go, the repeated a is dropped, and a pair whose value is "deleted" is dropped.
// returned_cookies is cleared to "".
TEST_F(WebRequestTest, AResponseWithoutCookiesOnlyNormalisesTheCookieString) {
    LoopbackServer server([](const LoopbackRequest&) { return ok_reply(); });
    ASSERT_TRUE(server.running());
    Text cookies = "a = 1;  b=2; a=1; gone=deleted";
    Text returned_cookies = "stale";
    const Bytes body = web_request(text(server.origin() + "/"),
                                   {.cookies = &cookies, .returned_cookies = &returned_cookies});
    EXPECT_EQ(str(body), "ok");
    EXPECT_EQ(str(returned_cookies), "");
    EXPECT_EQ(str(cookies), "a=1; b=2");
}

TEST_F(WebRequestTest, FollowsRedirectsUnlessSuppressed) {
    LoopbackServer server([](const LoopbackRequest& request) {
        LoopbackReply reply;
        if (request.target == "/start") {
            reply.status = 302;
            reply.header_lines = {"Location: /final", "Set-Cookie: hop=1; Path=/"};
        } else {
            reply.body = "final page";
            reply.header_lines = {"X-Final: yes"};
        }
        return reply;
    });
    ASSERT_TRUE(server.running());
    const Text url = text(server.origin() + "/start");
    {
        SCOPED_TRACE("followed");
        Text returned_headers;
        Text returned_cookies;
        int32_t status = 0;
        WebRequestReport report;
        const Bytes body = web_request(url, {.returned_cookies = &returned_cookies,
                                             .returned_headers = &returned_headers,
                                             .status_code = &status,
                                             .report = &report});
        EXPECT_EQ(str(body), "final page");
        EXPECT_EQ(status, 200);
        // The report names the address the final response came from.
        EXPECT_EQ(report.final_url, server.origin() + "/final");
        // Only the final response's lines, without its status line.
        EXPECT_EQ(str(returned_headers),
                  "X-Final: yes\r\nContent-Length: 10\r\nConnection: close\r\n");
        // The cookie set by the redirect does not appear here, because only the final response's
        // Set-Cookie lines are collected.
        EXPECT_EQ(str(returned_cookies), "");
        const std::vector<LoopbackRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].target, "/final");
        // The object keeps the cookie the redirect set, as a browser would.
        EXPECT_EQ(requests[1].header("Cookie"), "hop=1");
        // The default Referer is the address given to web_request, and it is kept on the followed
        // hop.
        EXPECT_EQ(requests[1].header("Referer"), str(url));
    }
    server.clear_requests();
    {
        SCOPED_TRACE("suppressed");
        Text returned_headers;
        Text cookies;
        int32_t status = 0;
        WebRequestReport report;
        // With redirects suppressed, the 302 itself is the result. The cookie string, empty on
        // entry, takes in hop=1 from the redirect's Set-Cookie.
        const Bytes body = web_request(url, {.cookies = &cookies,
                                             .returned_headers = &returned_headers,
                                             .status_code = &status,
                                             .suppress_redirects = true,
                                             .report = &report});
        EXPECT_EQ(status, 302);
        EXPECT_EQ(report.final_url, str(url));
        EXPECT_EQ(str(body), "");
        EXPECT_EQ(str(returned_headers),
                  "Location: /final\r\nSet-Cookie: hop=1; Path=/\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n");
        EXPECT_EQ(str(cookies), "hop=1");
        EXPECT_EQ(server.request_count(), 1u);
    }
}

// Target /N redirects to /N-1 until /0 answers with "arrived". Ten hops reach it, while the
// eleventh gives the failure status 0 and an empty body.
TEST_F(WebRequestTest, AtMostTenRedirectsAreFollowed) {
    LoopbackServer server([](const LoopbackRequest& request) {
        const int step = std::stoi(request.target.substr(1));
        LoopbackReply reply = ok_reply("arrived");
        if (step > 0) {
            reply.status = 302;
            reply.body.clear();
            reply.header_lines = {"Location: /" + std::to_string(step - 1)};
        }
        return reply;
    });
    ASSERT_TRUE(server.running());
    for (const auto& [redirects, expected_status] : {std::pair{10, 200}, std::pair{11, 0}}) {
        SCOPED_TRACE(redirects);
        // The status starts at -1 so that the expected 0 proves web_request wrote it.
        int32_t status = -1;
        const Bytes body = web_request(text(server.origin() + "/" + std::to_string(redirects)),
                                       {.status_code = &status});
        EXPECT_EQ(status, expected_status);
        EXPECT_EQ(str(body), expected_status == 200 ? "arrived" : "");
    }
}

// Here, unlike every other failure, no argument is written. The status stays 77, every text keeps
// its value, and nothing is sent.
TEST_F(WebRequestTest, CreationFailureTouchesNoArgument) {
    LoopbackServer server([](const LoopbackRequest&) { return ok_reply(); });
    ASSERT_TRUE(server.running());
    // While refusing is in place, creating http_request_class yields nullptr.
    ComponentOverride refusing(http_request_class, [] { return nullptr; });
    Text cookies = "a = 1";
    Text returned_cookies = "r";
    Text headers = "X-A: 1";
    Text returned_headers = "h";
    int32_t status = 77;
    const Bytes body =
        web_request(text(server.origin() + "/"), {.cookies = &cookies,
                                                  .returned_cookies = &returned_cookies,
                                                  .headers = &headers,
                                                  .returned_headers = &returned_headers,
                                                  .status_code = &status});
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(str(cookies), "a = 1");
    EXPECT_EQ(str(returned_cookies), "r");
    EXPECT_EQ(str(headers), "X-A: 1");
    EXPECT_EQ(str(returned_headers), "h");
    EXPECT_EQ(status, 77);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(WebRequestTest, AGivenEmptyObjectIsUsedAsItIs) {
    LoopbackServer server([](const LoopbackRequest&) { return ok_reply(); });
    ASSERT_TRUE(server.running());
    RecordingRequestClass recording;
    AutomationObject empty_object;
    Text cookies = "a = 1";
    Text returned_cookies = "r";
    Text headers;
    Text returned_headers = "h";
    int32_t status = 77;
    const Bytes body =
        web_request(text(server.origin() + "/"), {.cookies = &cookies,
                                                  .returned_cookies = &returned_cookies,
                                                  .headers = &headers,
                                                  .returned_headers = &returned_headers,
                                                  .status_code = &status,
                                                  .request_object = &empty_object});
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(recording.created, 0);
    EXPECT_TRUE(is_empty(empty_object));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(str(returned_headers), "");
    EXPECT_EQ(str(returned_cookies), "");
    EXPECT_EQ(str(cookies), "a=1");
    EXPECT_EQ(text_left(headers, 11), Text("Accept: */*"));
    EXPECT_EQ(server.request_count(), 0u);
}

// The caller's object keeps its identity, its cookies and its disabled redirect following across
// calls. A use count of 2 afterwards shows that web_request kept no reference of its own.
TEST_F(WebRequestTest, AGivenObjectKeepsWhatItLearnedAndStaysTheCallers) {
    LoopbackServer server([](const LoopbackRequest& request) {
        LoopbackReply reply = ok_reply();
        if (request.target == "/login") {
            reply.header_lines = {"Set-Cookie: session=42"};
        }
        if (request.target == "/moved") {
            reply.status = 301;
            reply.header_lines = {"Location: /elsewhere"};
        }
        return reply;
    });
    ASSERT_TRUE(server.running());
    // The component must be provided before create_component can make the request object.
    provide_http_request_component();
    AutomationObject request_object;
    ASSERT_TRUE(create_component(request_object, http_request_class));
    // This copy is kept to check afterwards that the handle still refers to the same object.
    const AutomationObject before = request_object;

    web_request(text(server.origin() + "/login"), {.request_object = &request_object});
    int32_t status = 0;
    web_request(
        text(server.origin() + "/moved"),
        {.status_code = &status, .suppress_redirects = true, .request_object = &request_object});
    EXPECT_EQ(status, 301);
    // Nothing switches redirect following back on for this object.
    web_request(text(server.origin() + "/moved"),
                {.status_code = &status, .request_object = &request_object});
    EXPECT_EQ(status, 301);

    EXPECT_EQ(request_object, before);
    EXPECT_EQ(request_object.use_count(), 2);  // this handle and `before`
    const std::vector<LoopbackRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].header("Cookie"), "session=42");
    EXPECT_EQ(requests[2].header("Cookie"), "session=42");
}

// -1 makes no SetTimeouts call. 0 and every other negative value give 15000 for all four.
// Otherwise the seconds are multiplied by 1000: 2147483 gives 2147483000, which fits, while
// 2147484 would give 2147484000 and is clamped to 2147483647.
TEST_F(WebRequestTest, TimeoutsGoToTheObjectAsMilliseconds) {
    struct Row {
        int32_t timeout_seconds;
        std::vector<std::vector<std::string>> set_timeouts;
    };
    // Builds one expected call whose four arguments are all the given value.
    auto four = [](const char* ms) {
        return std::vector<std::vector<std::string>>{{ms, ms, ms, ms}};
    };
    const std::vector<Row> rows = {
        {-1, {}},
        {0, four("15000")},
        {-5, four("15000")},
        {-2147483647 - 1, four("15000")},
        {1, four("1000")},
        {20, four("20000")},
        {2147483, four("2147483000")},
        // Past the 32-bit range: the largest time-out.
        {2147484, four("2147483647")},
        {2147483647, four("2147483647")},
    };
    LoopbackServer server([](const LoopbackRequest&) { return ok_reply(); });
    ASSERT_TRUE(server.running());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.timeout_seconds);
        // A fresh recorder for each row, so arguments_of sees only this row's calls.
        RecordingRequestClass recording;
        int32_t status = 0;
        web_request(text(server.origin() + "/"),
                    {.status_code = &status, .timeout_seconds = row.timeout_seconds});
        EXPECT_EQ(status, 200);
        EXPECT_EQ(recording.arguments_of("SetTimeouts"), row.set_timeouts);
    }
}

// Seven SetRequestHeader calls follow, in the order Cookie, X-A, Accept, Referer, Accept-Language,
// User-Agent, Content-Type. Cookie is first, as the argument check confirms. Send gets "" for a
// GET, and the response is read only after it.
TEST_F(WebRequestTest, CallsTheObjectInTheExpectedOrder) {
    LoopbackServer server([](const LoopbackRequest&) { return ok_reply(); });
    ASSERT_TRUE(server.running());
    RecordingRequestClass recording;
    const std::string url = server.origin() + "/";
    Text cookies = "c=1";
    Text headers = "X-A: 1";
    web_request(text(url), {.cookies = &cookies, .headers = &headers, .suppress_redirects = true});
    std::vector<std::string> members;
    for (const RecordedCall& call : recording.calls) {
        members.push_back(call.member);
    }
    const std::vector<std::string> expected = {"SetTimeouts",
                                               "Open",
                                               "Option",
                                               "Option",
                                               "SetRequestHeader",
                                               "SetRequestHeader",
                                               "SetRequestHeader",
                                               "SetRequestHeader",
                                               "SetRequestHeader",
                                               "SetRequestHeader",
                                               "SetRequestHeader",
                                               "Send",
                                               "ResponseBody",
                                               "GetallResponseHeaders",
                                               "Status"};
    EXPECT_EQ(members, expected);
    EXPECT_EQ(recording.arguments_of("Open"),
              (std::vector<std::vector<std::string>>{{"GET", url, "false"}}));
    EXPECT_EQ(recording.arguments_of("Option"),
              (std::vector<std::vector<std::string>>{{"6", "0"}, {"4", "13056"}}));
    EXPECT_EQ(recording.arguments_of("SetRequestHeader").at(0),
              (std::vector<std::string>{"Cookie", "c=1"}));
    EXPECT_EQ(recording.arguments_of("Send"), (std::vector<std::vector<std::string>>{{""}}));
}

TEST_F(WebRequestTest, ProxyCallsDependOnAddressUserAndFlag) {
    struct Row {
        const char* name;
        std::string proxy_address;
        std::string proxy_user;
        std::optional<int32_t> flag;
        std::vector<std::vector<std::string>> set_proxy;
        std::vector<std::vector<std::string>> set_credentials;
    };
    // SetProxy comes only with a non-empty address. SetProxyCredentials comes only when both
    // address and user are non-empty. An omitted flag passes "1", and a given 0 stays "0".
    const std::vector<Row> rows = {
        {"no proxy", "", "user", 0, {}, {}},
        {"proxy without user", "127.0.0.1:9", "", std::nullopt, {{"2", "127.0.0.1:9"}}, {}},
        {"omitted flag passes 1",
         "127.0.0.1:9",
         "user",
         std::nullopt,
         {{"2", "127.0.0.1:9"}},
         {{"user", "pw", "1"}}},
        {"given 0 stays 0",
         "127.0.0.1:9",
         "user",
         0,
         {{"2", "127.0.0.1:9"}},
         {{"user", "pw", "0"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingRequestClass recording;
        const Text proxy_address = text(row.proxy_address);
        const Text proxy_user = text(row.proxy_user);
        const Text proxy_password = "pw";
        // Only the recorded calls are checked here, not the outcome of this request.
        web_request("https://127.0.0.1:9/", {.proxy_address = &proxy_address,
                                             .timeout_seconds = 1,
                                             .proxy_user = &proxy_user,
                                             .proxy_password = &proxy_password,
                                             .proxy_credentials_flag = row.flag});
        EXPECT_EQ(recording.arguments_of("SetProxy"), row.set_proxy);
        EXPECT_EQ(recording.arguments_of("SetProxyCredentials"), row.set_credentials);
    }
}

// The proxy answers 407 until a request carries Proxy-Authorization. The test therefore checks
// only the last request, which must carry the credential and receive "via proxy".
TEST_F(WebRequestTest, GoesThroughANamedProxyWithItsCredentials) {
    LoopbackServer proxy(
        [](const LoopbackRequest& request) {
            LoopbackReply reply = ok_reply("via proxy");
            if (!request.header("Proxy-Authorization")) {
                reply.status = 407;
                reply.body.clear();
                reply.header_lines = {"Proxy-Authenticate: Basic realm=\"loopback\""};
            }
            return reply;
        },
        LoopbackServer::Transport::plain);
    ASSERT_TRUE(proxy.running());
    const Text proxy_address = text("127.0.0.1:" + std::to_string(proxy.port()));
    const Text proxy_user = "user";
    const Text proxy_password = "secret";
    int32_t status = 0;
    const Bytes body =
        web_request("http://files.example/share/1", {.status_code = &status,
                                                     .proxy_address = &proxy_address,
                                                     .proxy_user = &proxy_user,
                                                     .proxy_password = &proxy_password});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(str(body), "via proxy");
    const std::vector<LoopbackRequest> requests = proxy.requests();
    ASSERT_FALSE(requests.empty());
    // A request through the proxy carries the full absolute address as its target.
    EXPECT_EQ(requests.back().target, "http://files.example/share/1");
    EXPECT_EQ(requests.back().header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

TEST(HeaderLine, NameAndValue) {
    struct Row {
        std::string line, name, value;
    };
    // The line is split at the first colon, so later colons stay in the value, and both parts are
    // trimmed while inner spaces stay. Without a colon, both name and value are empty.
    const std::vector<Row> rows = {
        {"Accept: */*", "Accept", "*/*"},
        {"  Spaced Name :  value with  spaces  ", "Spaced Name", "value with  spaces"},
        {"Time: 12:30:05", "Time", "12:30:05"},
        {"Empty:", "Empty", ""},
        {":value", "", "value"},
        {"no colon", "", ""},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(str(header_name(text(row.line))), row.name);
        EXPECT_EQ(str(header_value(text(row.line))), row.value);
    }
}

}  // namespace

}  // namespace vintrel
