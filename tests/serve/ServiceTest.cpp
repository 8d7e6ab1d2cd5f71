// The service in this process on a real port, in front of the real resolver and the stand-in
// of the file-sharing service, asked over HTTP as a script or a download manager would.
// Resolutions are held at the stand-in's share page where a test needs one under way.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpService.h"
#include "ServeClient.h"
#include "ServiceResolution.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

// Settings with a rate and everything else at its default.
ServiceSettings rated(int32_t rate) {
    // Only the rate differs from a default ServiceSettings. Most tests here pass rated(0); the
    // per-client test passes rated(1), under which one client's first resolve gets 200 and its
    // second gets 429.
    ServiceSettings settings;
    settings.rate = rate;
    return settings;
}

// Holds every share page the stand-in is asked for until it is opened.
class ShareGate {
public:
    // Closing only lowers the flag. Share-page requests that reach pass() afterwards block there
    // until open() is called.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // Wakes every request waiting in pass(). The fixture's destructor calls this before the
    // service is torn down, so no stand_in_ thread is left blocked behind the gate.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Runs on stand_in_'s thread for every request, and only targets under /s/ are counted and
    // held. The arrival is counted and announced before the wait, so wait_for_arrivals sees a
    // request that the closed gate is holding.
    void pass(const LoopbackRequest& request) {
        if (!request.target.starts_with("/s/")) {
            return;
        }
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // arrived_ is never reset, so the count is cumulative. It includes share pages that went
    // straight through while the gate was open: wait_for_arrivals(2) returns after the second
    // share page in total.
    void wait_for_arrivals(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Open from the start, so tests that never call close() are not held.
    bool open_ = true;
    int arrived_ = 0;
};

class Service : public ::testing::Test {
protected:
    // The override does nothing but pass each request through the gate, then returns no reply of
    // its own. Closing the gate therefore delays stand_in_'s share-page replies without changing
    // them.
    Service() {
        stand_in_.set_override(
            [this](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
                gate_.pass(request);
                return std::nullopt;
            });
    }
    // The order matters. The gate is opened first so a resolution held at a share page can finish,
    // and only then is the service destroyed.
    ~Service() override {
        gate_.open();
        service_.reset();
    }

    // Each call builds a new HttpService on an ephemeral loopback port (port 0) in front of
    // stand_in_'s origin, and it always overwrites settings.listen. reach and timeout_seconds go
    // to the resolver's request settings; the 504 test passes 1.
    void start(ServiceSettings settings = {}, AddressReach reach = AddressReach::any,
               int32_t timeout_seconds = 0) {
        settings.listen = *parse_listen_address("127.0.0.1:0");
        RequestSettings request_settings;
        request_settings.reach = reach;
        request_settings.timeout_seconds = timeout_seconds;
        service_ = std::make_unique<HttpService>(
            settings, ServiceResolution(stand_in_.origin(), request_settings));
        std::string error;
        ASSERT_TRUE(service_->start(error)) << error;
    }

    // Reads the port from service_ on each call, so it is valid only after start().
    std::string at(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(service_->port()) + path;
    }
    // The whole share address is escaped into the url= value. Its own ? and = (as in ?pwd=kept)
    // therefore stay inside that value and do not become parameters of the service's query.
    std::string asking(const std::string& endpoint, const std::string& share) const {
        return at("/" + endpoint + "?url=" + query_escaped(share));
    }
    // Counts from stand_in_'s own request log rather than the gate's counter, so every share page
    // served is counted whether or not the gate held it.
    size_t share_pages_asked() {
        size_t count = 0;
        for (const LoopbackRequest& request : stand_in_.server().requests()) {
            count += request.target.starts_with("/s/") ? 1u : 0u;
        }
        return count;
    }

    ServiceStandIn stand_in_;
    ShareGate gate_;
    std::unique_ptr<HttpService> service_;
};

TEST_F(Service, ResolvesRedirectsAndReportsAsTheCommandLineDoes) {
    start(rated(0));
    const std::string share = stand_in_.share_address();
    const ServeReply resolved = serve_get(asking("resolve", share));
    EXPECT_EQ(resolved.status, 200);
    EXPECT_EQ(resolved.header("Content-Type"), "application/json");
    // Only the prefix up to "ms": is compared, because the elapsed milliseconds vary from run to
    // run.
    EXPECT_TRUE(resolved.body.starts_with("{\"address\":\"" + share +
                                          "\",\"ok\":true,\"direct_address\":\"" +
                                          stand_in_.direct_address() + "\",\"ms\":"))
        << resolved.body;

    // A download manager given the service's address lands on the direct one, byte for byte.
    const ServeReply redirected = serve_get(asking("download", share));
    EXPECT_EQ(redirected.status, 302);
    EXPECT_EQ(redirected.header("Location"), stand_in_.direct_address());
    EXPECT_EQ(share_pages_asked(), 1u);  // the second came from the cache

    EXPECT_EQ(serve_get(at("/healthz")).status, 200);
    const ServeReply metrics = serve_get(at("/metrics"));
    EXPECT_EQ(metrics.status, 200);
    for (const std::string line :
         {"vintrel_requests_total{endpoint=\"resolve\",code=\"200\"} 1",
          "vintrel_requests_total{endpoint=\"download\",code=\"302\"} 1",
          "vintrel_resolutions_total{outcome=\"resolved\",step=\"\",reason=\"\"} 1",
          "vintrel_cache_hits_total 1", "vintrel_request_duration_seconds_count 2",
          "vintrel_resolutions_in_flight 0"}) {
        // Each metric is looked for with its trailing newline. Without it, a count of 1 would also
        // match a line whose value is 10 or 12.
        EXPECT_NE(metrics.body.find(line + "\n"), std::string::npos) << line;
    }
}

TEST_F(Service, FailuresAreAnsweredWithTheirStepAndNeverRedirected) {
    start(rated(0));
    stand_in_.set_mode(ServiceStandIn::Mode::no_frame);
    // Both endpoints fail the same way. The download endpoint answers 502 with no Location, so a
    // client is never sent on after a failed resolution.
    for (const std::string endpoint : {"resolve", "download"}) {
        const ServeReply reply = serve_get(asking(endpoint, stand_in_.share_address()));
        EXPECT_EQ(reply.status, 502);
        EXPECT_EQ(reply.header("Location"), "");
        EXPECT_NE(reply.body.find("\"ok\":false,\"step\":\"share page\",\"reason\":\"no download "
                                  "frame\""),
                  std::string::npos)
            << reply.body;
    }
    EXPECT_EQ(share_pages_asked(), 2u);  // a failure is not kept
    // The failure counter carries the same step and reason as the reply bodies, and its value of 2
    // matches the two requests.
    EXPECT_NE(serve_get(at("/metrics"))
                  .body.find("vintrel_resolutions_total{outcome=\"failed\",step=\"share page\","
                             "reason=\"no download frame\"} 2\n"),
              std::string::npos);
}

TEST_F(Service, AnUpstreamThatDoesNotAnswerInTimeIsA504) {
    // A one-second timeout combined with a closed gate keeps the share page unanswered past the
    // deadline, so the service itself must answer 504.
    start(rated(0), AddressReach::any, 1);
    gate_.close();
    const ServeReply reply = serve_get(asking("resolve", stand_in_.share_address()));
    // Releases the held share-page request once the reply is in, before the checks run.
    gate_.open();
    EXPECT_EQ(reply.status, 504);
    EXPECT_NE(reply.body.find("\"reason\":\"timed out\""), std::string::npos) << reply.body;
}

TEST_F(Service, RefusesRequestsItCannotServeBeforeAnyResolution) {
    start(rated(0));
    struct Row {
        std::string path;
        long status;
        std::string body;
    };
    // Each body is compared whole, trailing newline included.
    const std::vector<Row> rows = {
        {"/resolve", 400, "{\"ok\":false,\"reason\":\"the query needs url=SHARE_ADDRESS\"}\n"},
        {"/resolve?url=", 400, "{\"ok\":false,\"reason\":\"the query needs url=SHARE_ADDRESS\"}\n"},
        {"/download?url=ftp%3A%2F%2Fpan.example%2Fs%2F1", 400,
         "{\"ok\":false,\"reason\":\"the share address must be an http or https address\"}\n"},
        {"/resolve?url=pan.example%2Fs%2F1", 400,
         "{\"ok\":false,\"reason\":\"the share address must be an http or https address\"}\n"},
        {"/resolve?url=https%3A%2F%2Fpan.example%2Fs%00x", 400,
         "{\"ok\":false,\"reason\":\"the share address must be an http or https address\"}\n"},
        {"/resolve?url=https%3A%2F%2Fpan.example%2F" + std::string(5000, 'a'), 400,
         "{\"ok\":false,\"reason\":\"the share address is longer than 4096 bytes\"}\n"},
        {"/admin", 404,
         "{\"ok\":false,\"reason\":\"no such endpoint: /resolve, /download, /healthz, "
         "/metrics\"}\n"},
    };
    for (const Row& row : rows) {
        // The trace is cut to 80 bytes so the row with 5000 repeated bytes does not flood the
        // failure output.
        SCOPED_TRACE(row.path.substr(0, 80));
        const ServeReply reply = serve_get(at(row.path));
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.body, row.body);
    }
    // A request line past the connection's memory is refused by the HTTP library itself.
    const long too_long =
        serve_get(asking("resolve", "https://pan.example/" + std::string(20000, 'a'))).status;
    // The 20000-byte address never reaches the service's own 4096-byte check. Either 414 or 431 is
    // accepted, since both are refusals of the request line.
    EXPECT_TRUE(too_long == 414 || too_long == 431) << too_long;
    // No row reached stand_in_: every refusal came before any upstream request.
    EXPECT_EQ(stand_in_.server().request_count(), 0u);
}

TEST_F(Service, PrivateAddressesAreRefusedWith403BeforeAnyRequest) {
    start(rated(0), AddressReach::public_only);
    const std::string port = std::to_string(stand_in_.server().port());
    // Several spellings of the loopback host (dotted, shortened, hex, IPv6 and a name); every one
    // must be judged not public.
    for (const std::string host : {"127.0.0.1", "127.1", "0x7f000001", "[::1]", "localhost"}) {
        for (const std::string endpoint : {"resolve", "download"}) {
            SCOPED_TRACE(host + " " + endpoint);
            // stand_in_'s real port is used, so a request that slipped past the address check
            // would have reached it and shown up below.
            const std::string share = "https://" + host + ":" + port + "/s/vintrel-sample";
            const ServeReply reply = serve_get(asking(endpoint, share));
            EXPECT_EQ(reply.status, 403);
            EXPECT_EQ(reply.header("Location"), "");
            EXPECT_NE(
                reply.body.find("\"step\":\"share page\",\"reason\":\"not a public address\""),
                std::string::npos)
                << reply.body;
        }
    }
    // A connection count of 0 shows the refusal came before any connect, not after a request to
    // the host had failed.
    EXPECT_EQ(stand_in_.server().connection_count(), 0);
}

TEST_F(Service, TheInFlightLimitAnswers503WhileHitsAndHealthStillPass) {
    ServiceSettings one_at_a_time = rated(0);
    one_at_a_time.cache.max_inflight = 1;
    start(one_at_a_time);
    // ?pwd=kept makes a distinct share address. This first resolve caches it, so it can still be
    // answered while the single in-flight slot is taken.
    const std::string kept = stand_in_.share_address() + "?pwd=kept";
    ASSERT_EQ(serve_get(asking("resolve", kept)).status, 200);

    gate_.close();
    ServeReply held;
    // This request needs the single slot and stays inside it until the gate opens; held is written
    // on this thread and read only after join().
    std::thread first([&] { held = serve_get(asking("resolve", stand_in_.share_address())); });
    gate_.wait_for_arrivals(2);  // the kept one's share page, then this one's

    // ?pwd=2 is a third address that is not cached, so it needs a slot and is refused with 503 and
    // Retry-After 1.
    const ServeReply busy = serve_get(asking("resolve", stand_in_.share_address() + "?pwd=2"));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.header("Retry-After"), "1");
    EXPECT_EQ(serve_get(asking("resolve", kept)).status, 200);
    EXPECT_EQ(serve_get(at("/healthz")).status, 200);
    EXPECT_NE(serve_get(at("/metrics")).body.find("vintrel_resolutions_in_flight 1\n"),
              std::string::npos);

    // The held resolution can finish only once the gate opens. join() must come before held is
    // read.
    gate_.open();
    first.join();
    EXPECT_EQ(held.status, 200);
}

TEST_F(Service, TheRateIsCountedPerClientAndForwardedForOnlyFromATrustedProxy) {
    ServiceSettings trusting = rated(1);
    trusting.trusted_proxies = {*AddressRange::parse("127.0.0.0/8")};
    start(trusting);
    const std::string url = asking("resolve", stand_in_.share_address());
    const std::vector<std::string> first_client = {"X-Forwarded-For: 203.0.113.1"};
    EXPECT_EQ(serve_get(url, first_client).status, 200);
    const ServeReply limited = serve_get(url, first_client);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.header("Retry-After"), "1");
    // A different forwarded address is a different client with its own count, so it still gets
    // 200.
    EXPECT_EQ(serve_get(url, {"X-Forwarded-For: 203.0.113.2"}).status, 200);
    EXPECT_EQ(serve_get(at("/healthz"), first_client).status, 200);  // health is never held back
    // The first service is destroyed before start() builds the second one, so the second runs on
    // its own with fresh settings and counts.
    service_.reset();

    // Untrusted, the header is only a claim: both requests are the loopback client's.
    start(rated(1));
    const std::string again = asking("resolve", stand_in_.share_address());
    // With no trusted proxies, both requests count against 127.0.0.1. The second is 429 even
    // though its header differs.
    EXPECT_EQ(serve_get(again, {"X-Forwarded-For: 203.0.113.3"}).status, 200);
    EXPECT_EQ(serve_get(again, {"X-Forwarded-For: 203.0.113.4"}).status, 429);
}

// A plain TCP client of the service.
int connect_to(uint16_t port) {
    // A blocking IPv4 socket to 127.0.0.1. It returns -1 when connect fails; otherwise the caller
    // owns the descriptor and must close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{60, 0};  // a guard against a hang, not a measurement
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

TEST_F(Service, SlowAndIdleClientsAreCutOffWhileHealthKeepsAnswering) {
    ServiceSettings impatient = rated(0);
    // The limit is set well above the 301 connections opened here, so only client_seconds can
    // close them.
    impatient.max_connections = 1000;
    impatient.client_seconds = 1;
    start(impatient);
    std::vector<int> idle;
    // 300 connections that never send a byte; only the one-second client deadline should close
    // them.
    for (int i = 0; i < 300; ++i) {
        const int fd = connect_to(service_->port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // A slowloris: a request that never ends, one header byte at a time.
    const int slow = connect_to(service_->port());
    ASSERT_GE(slow, 0);
    // The header line is left open and never finished, so the request is never complete.
    const std::string start_of_request = "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    ASSERT_EQ(::send(slow, start_of_request.data(), start_of_request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(start_of_request.size()));
    // Health must still answer while 301 connections are open.
    EXPECT_EQ(serve_get(at("/healthz")).status, 200);
    bool cut = false;
    // Up to 600 rounds of one byte, each waiting up to 100 ms for the peer, so about a minute at
    // most. The client counts as cut off when a send fails or when recv reports end of stream or
    // an error.
    for (int byte = 0; byte < 600 && !cut; ++byte) {
        cut = ::send(slow, "a", 1, MSG_NOSIGNAL) != 1;
        char reply[64];
        pollfd watched{slow, POLLIN, 0};
        if (!cut && ::poll(&watched, 1, 100) > 0) {
            cut = ::recv(slow, reply, sizeof reply, 0) <= 0;
        }
    }
    EXPECT_TRUE(cut) << "the slow client was never cut off";
    for (const int fd : idle) {
        char byte = 0;
        // Each idle connection must read end of stream (0). With SO_RCVTIMEO set, a connection
        // still open returns -1 after 60 seconds instead of hanging, and the check fails.
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "an idle connection stayed open";
        ::close(fd);
    }
    ::close(slow);
    EXPECT_EQ(serve_get(at("/healthz")).status, 200);
}

TEST_F(Service, NearTheConnectionLimitTheLongestIdleMakeRoomForNewClients) {
    ServiceSettings small = rated(0);
    small.max_connections = 20;
    small.client_seconds = 600;  // nobody is cut off for being slow here
    start(small);
    std::vector<int> idle;
    // 40 connections, twice max_connections. Every connect must succeed here (ASSERT_GE).
    for (int i = 0; i < 40; ++i) {
        const int fd = connect_to(service_->port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // The watcher sheds as connections come; a new client gets in once it has.
    long health = 0;
    // Retried up to 200 times, since room is made as connections arrive; earlier health requests
    // may fail until the service has shed idle ones.
    for (int attempt = 0; attempt < 200 && health != 200; ++attempt) {
        health = serve_get(at("/healthz")).status;
    }
    EXPECT_EQ(health, 200);
    char byte = 0;
    // idle.front() was opened first, so it is the longest idle and must be the one that was
    // closed, reading end of stream.
    EXPECT_EQ(::recv(idle.front(), &byte, 1, 0), 0) << "the longest idle connection stayed open";
    for (const int fd : idle) {
        ::close(fd);
    }
}

}  // namespace

}  // namespace vintrel
