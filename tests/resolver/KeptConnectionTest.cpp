// Kept connections seen from the stand-in: which connection each exchange came on, and that
// what went out on the wire stays exchange by exchange what it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BareTcpServer.h"
#include "RecordingFrontEnd.h"
#include "ServiceStandIn.h"
#include "vintrel/http/KeptConnections.h"

namespace vintrel {

namespace {

class KeptConnectionTest : public ::testing::Test {
protected:
    // Every test starts cold: no connection kept from an earlier one.
    void SetUp() override { close_kept_connections(); }
    void TearDown() override { close_kept_connections(); }

    // The share address on the service host, or on another host name of the same server.
    [[nodiscard]] std::string share_address(bool other_host) const {
        std::string address = stand_in.share_address();
        if (other_host)
            address.replace(address.find("127.0.0.1"), 9, "localhost");
        return address;
    }

    std::vector<int> connections() {
        std::vector<int> numbers;
        for (const LoopbackRequest& request : stand_in.server().requests())
            numbers.push_back(request.connection);
        return numbers;
    }

    ServiceStandIn stand_in;
};

TEST_F(KeptConnectionTest, EachHostIsReachedOnOneConnectionAndABatchOpensNoMore) {
    struct Row {
        const char* why;
        bool other_host;
        int connections;  // opened in all
    };
    // On another host, the service's connection is the one opened early, while the share page
    // came: exchange 2 found it ready.
    const Row rows[] = {
        {"share page on the service host", false, 1},
        {"share page on another host", true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        close_kept_connections();
        stand_in.server().clear_requests();
        const int before = stand_in.server().connection_count();
        constexpr size_t rounds = 3;
        for (size_t round = 0; round < rounds; ++round) {
            const RecordingFrontEnd front_end =
                resolve_with(share_address(row.other_host), stand_in.origin());
            EXPECT_EQ(front_end.output, stand_in.direct_address());
        }
        const std::vector<int> used = connections();
        ASSERT_EQ(used.size(), 4 * rounds);
        for (size_t round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            const auto exchange = [&](size_t n) { return used[4 * round + n]; };
            // Exchanges 2, 3 and 4 ride one connection to the service; the batch reuses all.
            EXPECT_EQ(exchange(1), exchange(2));
            EXPECT_EQ(exchange(2), exchange(3));
            EXPECT_EQ(exchange(0) != exchange(1), row.other_host);
            EXPECT_EQ(exchange(0), used[0]);
            EXPECT_EQ(exchange(1), used[1]);
        }
        EXPECT_EQ(stand_in.server().connection_count() - before, row.connections);
    }
}

TEST_F(KeptConnectionTest, NothingGoesOutOnAnEarlyConnectionWithoutItsExchange) {
    stand_in.set_mode(ServiceStandIn::Mode::no_frame);
    const RecordingFrontEnd front_end = resolve_with(share_address(true), stand_in.origin());
    EXPECT_EQ(front_end.messages.size(), 1u);
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/s/vintrel-sample");
}

TEST_F(KeptConnectionTest, AFramePageThatRedirectsIsFollowedFromTheEarlyConnection) {
    // Exchange 2 goes out on the connection opened early; its redirect is followed as before,
    // with the cookie the redirect set, and asks the new target, not the first one again.
    stand_in.set_override([](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
        if (request.target != "/fn?vintrel-sample-frame")
            return std::nullopt;
        LoopbackReply reply;
        reply.status = 302;
        reply.header_lines = {"Location: /fn?moved-frame", "Set-Cookie: step=1; Path=/"};
        return reply;
    });
    const RecordingFrontEnd front_end = resolve_with(share_address(true), stand_in.origin());
    EXPECT_EQ(front_end.output, stand_in.direct_address());
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1].target, "/fn?vintrel-sample-frame");
    EXPECT_FALSE(sent[1].header("Cookie").has_value());
    EXPECT_EQ(sent[2].target, "/fn?moved-frame");
    EXPECT_EQ(sent[2].header("Cookie"), "step=1");
    EXPECT_EQ(sent[2].connection, sent[1].connection);
    EXPECT_EQ(sent[3].method, "POST");
    EXPECT_FALSE(sent[3].header("Cookie").has_value());
    EXPECT_EQ(stand_in.server().connection_count(), 2);
}

TEST_F(KeptConnectionTest, AFramePageRedirectFromHttpsToHttpIsRefusedOnTheEarlyConnection) {
    LoopbackServer plain([](const LoopbackRequest&) { return LoopbackReply{}; },
                         LoopbackServer::Transport::plain);
    ASSERT_TRUE(plain.running());
    stand_in.set_override([&](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
        if (!request.target.starts_with("/fn?"))
            return std::nullopt;
        LoopbackReply reply;
        reply.status = 302;
        reply.header_lines = {"Location: " + plain.origin() + "/fn?in-clear"};
        return reply;
    });
    const RecordingFrontEnd front_end = resolve_with(share_address(true), stand_in.origin());
    ASSERT_TRUE(front_end.outcome.failure().has_value());
    EXPECT_EQ(front_end.outcome.failure()->step, ResolutionStep::frame_page);
    EXPECT_EQ(front_end.outcome.failure()->cause, FailureCause::insecure_redirect);
    EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(KeptConnectionTest, AFramePageRedirectOnTheEarlyConnectionCountsAgainstTheLimit) {
    // Ten redirects are followed, the first of them from the early connection; the eleventh
    // is one too many.
    struct Row {
        int redirects;
        bool resolved;
    };
    for (const Row row : {Row{10, true}, Row{11, false}}) {
        SCOPED_TRACE(row.redirects);
        close_kept_connections();
        stand_in.server().clear_requests();
        stand_in.set_override([&](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
            if (!request.target.starts_with("/fn?hop"))
                return std::nullopt;
            const int hop = std::stoi(request.target.substr(7));
            LoopbackReply reply;
            reply.status = 302;
            reply.header_lines = {hop < row.redirects
                                      ? "Location: /fn?hop" + std::to_string(hop + 1)
                                      : "Location: /fn?vintrel-sample-frame"};
            return reply;
        });
        stand_in.set_adjustment([](const LoopbackRequest& request, LoopbackReply& reply) {
            if (request.target.starts_with("/s/")) {
                const size_t frame = reply.body.find("fn?vintrel-sample-frame");
                if (frame != std::string::npos)
                    reply.body.replace(frame, 23, "fn?hop1");
            }
        });
        const RecordingFrontEnd front_end = resolve_with(share_address(true), stand_in.origin());
        if (row.resolved) {
            EXPECT_EQ(front_end.output, stand_in.direct_address());
        } else {
            ASSERT_TRUE(front_end.outcome.failure().has_value());
            EXPECT_EQ(front_end.outcome.failure()->step, ResolutionStep::frame_page);
            EXPECT_EQ(front_end.outcome.failure()->cause, FailureCause::too_many_redirects);
        }
    }
}

TEST_F(KeptConnectionTest, AnEarlyConnectionTheServerClosedIsReplacedUnnoticed) {
    // The server drops connections that stay idle, and the share page takes longer than that:
    // the connection opened early is gone by the time the frame page is asked.
    // Once the frame page is asked, connections are kept again for as long as the exchanges
    // need them.
    stand_in.server().close_idle_connections_after(std::chrono::milliseconds(100));
    stand_in.set_adjustment([this](const LoopbackRequest& request, LoopbackReply& reply) {
        if (request.target.starts_with("/s/")) {
            reply.trickle_bytes = reply.body.size() + 65536;
            reply.trickle_delay = std::chrono::milliseconds(800);
        } else if (request.target.starts_with("/fn?")) {
            stand_in.server().close_idle_connections_after(std::chrono::milliseconds(0));
        }
    });
    const RecordingFrontEnd front_end = resolve_with(share_address(true), stand_in.origin());
    EXPECT_FALSE(front_end.outcome.failure().has_value());
    EXPECT_EQ(front_end.output, stand_in.direct_address());
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].target, "/fn?vintrel-sample-frame");
}

TEST_F(KeptConnectionTest, AServiceThatNeverFinishesTlsCostsTheFramePageOneTimeOut) {
    // The early connection's attempt is the frame page's attempt: when it times out, the step
    // fails with it instead of trying again for a whole time-out more.
    const BareTcpServer silent(std::nullopt);
    ASSERT_GT(silent.port(), 0);
    RecordingFrontEnd front_end(stand_in.share_address());
    const RequestSettings settings{
        .timeout_seconds = 2, .proxy_address = {}, .proxy_user = {}, .proxy_password = {}};
    const auto started = std::chrono::steady_clock::now();
    front_end.outcome =
        resolve_share_link(front_end, utf8_to_text(silent.https_origin()), settings);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(front_end.outcome.failure().has_value());
    EXPECT_EQ(front_end.outcome.failure()->step, ResolutionStep::frame_page);
    EXPECT_EQ(front_end.outcome.failure()->cause, FailureCause::timed_out);
    EXPECT_EQ(silent.accepted(), 1);
    // A ceiling against a second attempt, well above the one time-out.
    EXPECT_LT(elapsed, std::chrono::seconds(2 * settings.timeout_seconds));
}

TEST_F(KeptConnectionTest, NoCookieGoesOutThoughEveryReplySetsOne) {
    stand_in.set_adjustment([](const LoopbackRequest&, LoopbackReply& reply) {
        reply.header_lines.push_back("Set-Cookie: visit=1; Path=/");
    });
    for (int round = 0; round < 2; ++round) {
        const RecordingFrontEnd front_end = resolve_with(share_address(true), stand_in.origin());
        EXPECT_EQ(front_end.output, stand_in.direct_address());
    }
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 8u);
    for (const LoopbackRequest& request : sent) {
        SCOPED_TRACE(request.target);
        EXPECT_FALSE(request.header("Cookie").has_value());
    }
}

TEST_F(KeptConnectionTest, AConnectionTheServerClosedIsReplacedUnnoticed) {
    // The frame page's reply says nothing of closing, but the server closes right after it.
    stand_in.set_adjustment([](const LoopbackRequest& request, LoopbackReply& reply) {
        if (request.target.starts_with("/fn?"))
            reply.close_kept_connection = true;
    });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        stand_in.server().clear_requests();
        const RecordingFrontEnd front_end = resolve_with(share_address(true), stand_in.origin());
        EXPECT_EQ(front_end.output, stand_in.direct_address());
        const std::vector<LoopbackRequest> sent = stand_in.server().requests();
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[2].method, "POST");
        EXPECT_NE(sent[2].connection, sent[1].connection);
        EXPECT_EQ(sent[3].connection, sent[2].connection);
    }
}

TEST_F(KeptConnectionTest, ARequestThatReachedTheServerIsNotSentAgain) {
    // The endpoint takes the form and drops the kept connection without a word.
    stand_in.set_adjustment([](const LoopbackRequest& request, LoopbackReply& reply) {
        if (request.method == "POST")
            reply.close_after_bytes = 0;
    });
    const RecordingFrontEnd front_end = resolve_with(share_address(false), stand_in.origin());
    EXPECT_EQ(front_end.output, "");
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    const auto posts = std::count_if(sent.begin(), sent.end(),
                                     [](const LoopbackRequest& r) { return r.method == "POST"; });
    EXPECT_EQ(posts, 1);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[2].connection, sent[1].connection);
}

TEST_F(KeptConnectionTest, ResolutionsOnManyThreadsAtOnceEachGetTheirAddress) {
    constexpr int threads = 8;
    constexpr int rounds = 4;
    std::vector<std::vector<std::optional<std::string>>> outputs(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                outputs[static_cast<size_t>(t)].push_back(
                    resolve_with(share_address(t % 2 == 1), stand_in.origin()).output);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (const auto& thread_outputs : outputs) {
        ASSERT_EQ(thread_outputs.size(), static_cast<size_t>(rounds));
        for (const std::optional<std::string>& output : thread_outputs)
            EXPECT_EQ(output, stand_in.direct_address());
    }
    EXPECT_EQ(stand_in.server().request_count(), static_cast<size_t>(threads * rounds * 4));
    // Kept connections serve the later rounds: far fewer connections than exchanges.
    EXPECT_LT(stand_in.server().connection_count(), threads * rounds);
}

}  // namespace

}  // namespace vintrel
