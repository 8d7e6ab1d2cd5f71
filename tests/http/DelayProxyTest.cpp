// The delay proxy of the latency benchmark: bytes pass unchanged both ways, on kept
// connections too, and never sooner than the link it stands for allows.
#include "DelayProxy.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "LoopbackServer.h"

namespace vintrel {

namespace {

using Clock = std::chrono::steady_clock;

// Deleter for the unique_ptr below, so the easy handle is released with curl_easy_cleanup however
// the test ends, including an early return from a failed ASSERT.
struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA and
// reports the whole chunk as taken, because a smaller return makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

TEST(DelayProxyTest, PassesExchangesOnAKeptConnectionNoSoonerThanTheLinkAllows) {
    LoopbackServer server(
        [](const LoopbackRequest& request) {
            LoopbackReply reply;
            reply.body = "answer to " + request.target;
            return reply;
        },
        LoopbackServer::Transport::plain);
    server.keep_connections(true);
    constexpr std::chrono::milliseconds round_trip{100};
    DelayProxy proxy("127.0.0.2", server.port(), round_trip);
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(proxy.running());

    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    std::string body;
    // An empty proxy string makes libcurl connect directly and ignore proxy environment variables,
    // so the request reaches the DelayProxy rather than some configured proxy.
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    struct Row {
        const char* target;
        std::chrono::milliseconds at_least;  // a new connection: its first chunk waits longer
    };
    // With a 100 ms round trip, the first request must open a connection and is expected to take
    // at least 200 ms; the second reuses that connection and needs at least 100 ms.
    for (const Row& row : {Row{"/first", round_trip * 2}, Row{"/second", round_trip}}) {
        SCOPED_TRACE(row.target);
        body.clear();
        const std::string url = "http://" + proxy.authority() + row.target;
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
        EXPECT_GE(Clock::now() - start, row.at_least);
        EXPECT_EQ(body, std::string("answer to ") + row.target);
    }
    // One proxy connection, and both server requests tagged connection 1, show that the kept
    // connection was reused on both sides of the proxy.
    EXPECT_EQ(proxy.connection_count(), 1);
    ASSERT_EQ(server.request_count(), 2u);
    for (const LoopbackRequest& request : server.requests())
        EXPECT_EQ(request.connection, 1);
}

}  // namespace

}  // namespace vintrel
