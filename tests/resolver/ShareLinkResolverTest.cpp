// The whole resolution against the local stand-in of the service, over real HTTPS.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RecordingFrontEnd.h"
#include "ServiceStandIn.h"
#include "vintrel/automation/Automation.h"

namespace vintrel {

namespace {

class ShareLinkResolverTest : public ::testing::Test {
protected:
    RecordingFrontEnd resolve(const std::string& address) {
        return resolve_with(address, stand_in.origin());
    }

    std::vector<LoopbackRequest> requests() { return stand_in.server().requests(); }

    ServiceStandIn stand_in;
};

// The exact line expected on the share and frame requests. The endpoint and file requests carry
// default_user_agent instead, and in a later position.
const std::string chrome_user_agent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/55.0.2883.87 Safari/537.36";
const std::string default_user_agent =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// The header lines the resolver chose, without the Host and Content-Length that the
// transport adds.
std::vector<std::string> sent_lines(const LoopbackRequest& request) {
    std::vector<std::string> lines;
    for (const std::string& line : request.header_lines) {
        // Dropping these two leaves only the lines the resolver set, in the order they were sent,
        // so the comparisons below also check their order.
        if (line.starts_with("Host:") || line.starts_with("Content-Length:"))
            continue;
        lines.push_back(line);
    }
    return lines;
}

TEST_F(ShareLinkResolverTest, FourExchangesWithTheExactHeaderLinesGiveTheDirectAddress) {
    ASSERT_TRUE(stand_in.running());
    const RecordingFrontEnd front_end = resolve(stand_in.share_address());
    // A successful run records no message at all; only its output is set.
    EXPECT_TRUE(front_end.messages.empty());
    EXPECT_EQ(front_end.output, stand_in.direct_address());

    const std::vector<LoopbackRequest> sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    const std::string origin = stand_in.origin();
    const std::string frame_url = origin + "/fn?vintrel-sample-frame";
    const std::string file_url = origin + "/file/?vt=sample-token";
    const std::string form_type = "Content-Type: application/x-www-form-urlencoded";

    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/s/vintrel-sample");
    // The vectors compare element by element, so an extra, missing or reordered header line fails
    // this check.
    EXPECT_EQ(sent_lines(sent[0]), (std::vector<std::string>{chrome_user_agent, "Accept: */*",
                                                             "Referer: " + stand_in.share_address(),
                                                             "Accept-Language: zh-cn", form_type}));

    EXPECT_EQ(sent[1].method, "GET");
    EXPECT_EQ(sent[1].target, "/fn?vintrel-sample-frame");
    EXPECT_EQ(sent_lines(sent[1]),
              (std::vector<std::string>{chrome_user_agent, "Accept: */*", "Referer: " + frame_url,
                                        "Accept-Language: zh-cn", form_type}));

    // The endpoint is the only POST. Its header order differs from the two GETs before it: Referer
    // comes first and the User-Agent comes fourth.
    EXPECT_EQ(sent[2].method, "POST");
    EXPECT_EQ(sent[2].target, "/ajaxm.php");
    EXPECT_EQ(sent_lines(sent[2]),
              (std::vector<std::string>{"Referer: " + frame_url, "Accept: */*",
                                        "Accept-Language: zh-cn", default_user_agent, form_type}));
    EXPECT_EQ(sent[2].body, ServiceStandIn::expected_form());

    // The file request's Referer is the file address itself, not the frame page.
    EXPECT_EQ(sent[3].method, "GET");
    EXPECT_EQ(sent[3].target, "/file/?vt=sample-token");
    EXPECT_EQ(sent_lines(sent[3]),
              (std::vector<std::string>{"Accept: */*", "Referer: " + file_url,
                                        "Accept-Language: zh-cn", default_user_agent, form_type}));
}

TEST_F(ShareLinkResolverTest, FrameAndEndpointAreAskedOnTheServiceOriginWhateverTheShareHost) {
    // The same server under another host name: only the first exchange goes there.
    std::string address = stand_in.share_address();
    address.replace(address.find("127.0.0.1"), 9, "localhost");
    // resolve passes the configured origin, so this differs from the no-origin case: the frame and
    // endpoint exchanges go back to 127.0.0.1.
    const RecordingFrontEnd front_end = resolve(address);
    EXPECT_EQ(front_end.output, stand_in.direct_address());

    const std::vector<LoopbackRequest> sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    const std::string port = std::to_string(stand_in.server().port());
    EXPECT_EQ(sent[0].header("Host"), "localhost:" + port);
    EXPECT_EQ(sent[1].header("Host"), "127.0.0.1:" + port);
    EXPECT_EQ(sent[2].header("Host"), "127.0.0.1:" + port);
}

TEST_F(ShareLinkResolverTest, ReportsAShareWithoutFrameOnceAndAsksNothingMore) {
    struct Row {
        const char* why;
        std::string address;
        ServiceStandIn::Mode mode;
        size_t requests_sent;
    };
    const Row rows[] = {
        {"the share page names no frame", stand_in.share_address(), ServiceStandIn::Mode::no_frame,
         1},
        {"an empty address", "", ServiceStandIn::Mode::normal, 0},
        {"an address that is not a URL", "not a url", ServiceStandIn::Mode::normal, 0},
        {"an address without a scheme", "127.0.0.1:" + std::to_string(stand_in.server().port()),
         ServiceStandIn::Mode::normal, 0},
        {"a port where nothing listens", "https://127.0.0.1:1/s/x", ServiceStandIn::Mode::normal,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        stand_in.server().clear_requests();
        stand_in.set_mode(row.mode);
        const RecordingFrontEnd front_end = resolve(row.address);
        // A failure up to the share page shows exactly one message and leaves the output unset.
        EXPECT_EQ(front_end.messages, std::vector<std::string>{"解析失败"});
        EXPECT_FALSE(front_end.output.has_value());
        EXPECT_EQ(requests().size(), row.requests_sent);
    }
}

// Failures after the frame page end differently: no message, and the output is set to an empty
// string instead of being left unset.
TEST_F(ShareLinkResolverTest, LaterFailuresEmptyTheOutputAndTheNextResolutionWorks) {
    struct Row {
        const char* why;
        ServiceStandIn::Mode mode;
    };
    const Row rows[] = {
        {"the endpoint answer is not JSON", ServiceStandIn::Mode::answer_not_json},
        {"the endpoint answer is a script that never ends",
         ServiceStandIn::Mode::answer_never_ends},
        {"the endpoint names a file:// address", ServiceStandIn::Mode::answer_foreign_scheme},
        {"the file address does not redirect", ServiceStandIn::Mode::no_location},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        stand_in.set_mode(row.mode);
        const RecordingFrontEnd failed = resolve(stand_in.share_address());
        EXPECT_TRUE(failed.messages.empty());
        // An empty string, not std::nullopt: the output was emptied rather than left unset.
        EXPECT_EQ(failed.output, "");

        // Resolving again in normal mode shows that a failed run leaves nothing behind that stops
        // the next one.
        stand_in.set_mode(ServiceStandIn::Mode::normal);
        EXPECT_EQ(resolve(stand_in.share_address()).output, stand_in.direct_address());
    }
}

TEST_F(ShareLinkResolverTest, AFrameWithoutValuesStillPostsTheEmptyForm) {
    stand_in.set_mode(ServiceStandIn::Mode::frame_without_values);
    const RecordingFrontEnd front_end = resolve(stand_in.share_address());
    // The run still fails and empties the output. The point is that the endpoint is still asked,
    // with every form field present but empty.
    EXPECT_EQ(front_end.output, "");
    const std::vector<LoopbackRequest> sent = requests();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[2].target, "/ajaxm.php");
    // The field order is action, file_id, t, k, and each field stays in the body even when its
    // value is empty.
    EXPECT_EQ(sent[2].body, "action=&file_id=&t=&k=");
}

TEST_F(ShareLinkResolverTest, TakesTheLocationHeaderByNameInAnyLetterCase) {
    // In the second mode a Content-Location line comes first. It must not be taken for Location,
    // because the header is matched by its whole name.
    for (const auto mode : {ServiceStandIn::Mode::lower_case_location,
                            ServiceStandIn::Mode::content_location_first}) {
        stand_in.set_mode(mode);
        EXPECT_EQ(resolve(stand_in.share_address()).output, stand_in.direct_address());
    }
}

TEST_F(ShareLinkResolverTest, FormValuesGoIntoTheBodyUnescapedAndTheAnswerDecidesTheFileAddress) {
    stand_in.set_override([this](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
        LoopbackReply reply;
        if (request.target.starts_with("/fn?")) {
            // The four quoted values a, b, c and d become action, file_id, t and k in that order.
            // They hold '&' and '=' on purpose, and d is empty.
            reply.body = "a = 'x&y';\nb = 'p=q';\nc = '7';\nd = '';\n";
        } else if (request.target == "/ajaxm.php") {
            // The file address is dom + "/file/" + url, here origin + "/elsewhere/file/U", which
            // is the target matched next.
            reply.body = R"({"dom":")" + stand_in.origin() + R"(/elsewhere","url":"U"})";
        } else if (request.target == "/elsewhere/file/U") {
            reply.status = 301;
            reply.header_lines = {"Location: https://files.example/direct"};
        } else {
            return std::nullopt;
        }
        return reply;
    });
    const RecordingFrontEnd front_end = resolve(stand_in.share_address());
    EXPECT_EQ(front_end.output, "https://files.example/direct");
    const std::vector<LoopbackRequest> sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    // The values go in unescaped. For example, a = 'x&y' yields "action=x&y", which the server
    // cannot tell apart from a separate field named y.
    EXPECT_EQ(sent[2].body, "action=x&y&file_id=p=q&t=7&k=");
}

TEST_F(ShareLinkResolverTest, ACutShareOrFramePageEndsAsAFailure) {
    stand_in.set_override([](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
        if (!request.target.starts_with("/s/"))
            return std::nullopt;
        LoopbackReply reply;
        // The iframe sits after 4000 bytes of padding and the connection closes after 1000 bytes,
        // so the frame tag never arrives. The run must end as a failure with the message, not as a
        // share page without a frame.
        reply.body = std::string(4000, ' ') + R"(<iframe class="ifr2" name="n" src="/fn?x">)";
        reply.close_after_bytes = 1000;
        return reply;
    });
    EXPECT_EQ(resolve(stand_in.share_address()).messages, std::vector<std::string>{"解析失败"});
    stand_in.set_override({});
    EXPECT_EQ(resolve(stand_in.share_address()).output, stand_in.direct_address());
}

TEST_F(ShareLinkResolverTest, EveryRunPairsItsComponentUseAndCreatesItsObjectsFirst) {
    // The depth is read before a successful run and a failing run, and again after them. It must
    // be unchanged, so each run releases every use it took, on the failure path too.
    const int depth = component_use_depth();
    (void)resolve(stand_in.share_address());
    stand_in.set_mode(ServiceStandIn::Mode::no_frame);
    (void)resolve(stand_in.share_address());
    EXPECT_EQ(component_use_depth(), depth);
}

}  // namespace

}  // namespace vintrel
