// Where the frame page and the download endpoint are asked: on the configured origin when there
// is one, otherwise on the host the share page finally came from. And the share address is
// picked out of whatever text the front end gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "RecordingFrontEnd.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

// The one message the front end is expected to record when the given text holds no usable address;
// it is compared as a one-element vector, so a second message would also fail the check.
const std::string resolution_failed = "解析失败";

class ServiceOriginTest : public ::testing::Test {
protected:
    // The stand-in's share address under the host name "localhost" instead of 127.0.0.1.
    std::string share_on_localhost() const {
        std::string address = stand_in.share_address();
        address.replace(address.find("127.0.0.1"), 9, "localhost");
        return address;
    }
    std::string port() { return std::to_string(stand_in.server().port()); }

    ServiceStandIn stand_in;
};

TEST_F(ServiceOriginTest, WithoutAConfiguredOriginTheSharePagesHostIsTheService) {
    ASSERT_TRUE(stand_in.running());
    struct Row {
        const char* reason;
        std::string address;
        std::string host;  // the Host line of every exchange on the service
    };
    // Both rows reach the same server and differ only in the host name typed, so the expected Host
    // follows whichever name the share address used.
    const std::vector<Row> rows = {
        {"the stand-in as it names itself", stand_in.share_address(), "127.0.0.1:" + port()},
        {"the same server under another name", share_on_localhost(), "localhost:" + port()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // Cleared per row, so the count of four below covers this row's resolution alone.
        stand_in.server().clear_requests();
        // An empty second argument means no configured origin, so the frame page and endpoint must
        // take their host from the share page.
        const RecordingFrontEnd front_end = resolve_with(row.address, "");
        EXPECT_TRUE(front_end.outcome.resolved());
        EXPECT_EQ(front_end.output, stand_in.direct_address());
        const std::vector<LoopbackRequest> sent = stand_in.server().requests();
        ASSERT_EQ(sent.size(), 4u);
        // Only the share, frame and endpoint exchanges are checked; the fourth goes to the file
        // address that the endpoint's answer names, so its Host is not tied to the share host.
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sent[i].header("Host"), row.host) << i;
        }
        EXPECT_EQ(sent[1].target, "/fn?vintrel-sample-frame");
        EXPECT_EQ(sent[2].target, "/ajaxm.php");
        const std::string scheme_and_host = "https://" + row.host;
        // The endpoint's Referer is the frame page's full https address on that same host, so it
        // also changes with the share host.
        EXPECT_EQ(sent[2].header("Referer"), scheme_and_host + "/fn?vintrel-sample-frame");
    }
}

TEST_F(ServiceOriginTest, AConfiguredOriginTakesPrecedence) {
    // The share address uses localhost while the configured origin is 127.0.0.1. The first
    // exchange follows the typed name, and the frame and endpoint exchanges follow the configured
    // origin.
    const RecordingFrontEnd front_end = resolve_with(share_on_localhost(), stand_in.origin());
    EXPECT_EQ(front_end.output, stand_in.direct_address());
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].header("Host"), "localhost:" + port());
    EXPECT_EQ(sent[1].header("Host"), "127.0.0.1:" + port());
    EXPECT_EQ(sent[2].header("Host"), "127.0.0.1:" + port());
}

TEST_F(ServiceOriginTest, AShareHostThatRedirectsElsewhereGivesTheFinalHostAsTheOrigin) {
    // A short-link host sends the browser on to the service, under a name of its own.
    const std::string target = share_on_localhost();
    LoopbackServer short_links([&target](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.status = 302;
        reply.header_lines = {"Location: " + target};
        return reply;
    });
    ASSERT_TRUE(short_links.running());
    const RecordingFrontEnd front_end = resolve_with(short_links.origin() + "/AbCd", "");
    // gtest evaluates the streamed text only when the check fails, so the failure is dereferenced
    // only when one is present.
    EXPECT_TRUE(front_end.outcome.resolved()) << cause_text(*front_end.outcome.failure);
    EXPECT_EQ(front_end.output, stand_in.direct_address());

    // The share page is fetched once through the redirect. The host it finally came from,
    // localhost, then serves as the origin for the frame page and the endpoint.
    ASSERT_EQ(short_links.request_count(), 1u) << "only the share page was asked there";
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].target, "/s/vintrel-sample");
    EXPECT_EQ(sent[1].target, "/fn?vintrel-sample-frame");
    EXPECT_EQ(sent[1].header("Host"), "localhost:" + port());
    EXPECT_EQ(sent[2].target, "/ajaxm.php");
    EXPECT_EQ(sent[2].header("Host"), "localhost:" + port());
}

TEST_F(ServiceOriginTest, APastedShareMessageIsResolvedAndTextWithoutAnAddressSendsNothing) {
    // The share address sits between other words, separated by spaces, so the resolver has to pick
    // it out of the text.
    const std::string message =
        "链接：" + stand_in.share_address() + " 提取码：ab12 复制这段内容后打开";
    RecordingFrontEnd front_end = resolve_with(message, "");
    EXPECT_EQ(front_end.output, stand_in.direct_address());
    std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].target, "/s/vintrel-sample");
    // The Referer equals the bare share address, so none of the surrounding text, including the
    // trailing words after the space, goes on the wire.
    EXPECT_EQ(sent[0].header("Referer"), stand_in.share_address());

    // Each text lacks an http(s) address: code words only, empty text, an ftp scheme and no scheme
    // at all. A configured origin is passed to show that it alone never starts an exchange.
    for (const std::string text : {"提取码：ab12", "", "ftp://127.0.0.1/s/x", "127.0.0.1/s/x"}) {
        SCOPED_TRACE(text);
        stand_in.server().clear_requests();
        front_end = resolve_with(text, stand_in.origin());
        EXPECT_EQ(front_end.messages, std::vector<std::string>{resolution_failed});
        EXPECT_EQ(front_end.output, std::nullopt);
        ASSERT_TRUE(front_end.outcome.failure.has_value());
        EXPECT_EQ(front_end.outcome.failure->step, ResolutionStep::share_page);
        EXPECT_EQ(front_end.outcome.failure->cause, FailureCause::no_address);
        EXPECT_EQ(cause_text(*front_end.outcome.failure), "no http(s) address in the text");
        EXPECT_EQ(stand_in.server().request_count(), 0u);
    }
}

}  // namespace

}  // namespace vintrel
