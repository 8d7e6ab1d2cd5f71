// The loopback server itself, over plain sockets where the exact bytes matter: what it
// records, what it sends for each behaviour, and that it stops with connections still open.
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vintrel {

namespace {

// A client socket to the server; reads give up after ten seconds.
class Client {
public:
    // The socket is created in the initializer. A failed connect is only recorded in connected_,
    // not thrown, so each test decides for itself with ASSERT_TRUE(connected()).
    explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A 10 s SO_RCVTIMEO makes recv return -1 when the server stays silent, so receive() ends
        // instead of hanging the test.
        const timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    void send(const std::string& bytes) {
        // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE. The whole string
        // must go out in one call for the assertion to pass, and a failing ASSERT here only leaves
        // this helper, not the calling test.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Everything up to the end of the stream, or `count` bytes when given.
    std::string receive(size_t count = std::string::npos) {
        std::string received;
        char buffer[64 * 1024];
        // Stops when `count` bytes are in, when recv returns 0 (the peer closed), or when it
        // returns -1 (an error or the 10 s time-out). Each recv asks for no more than is still
        // wanted, so with count 25 it asks for 25 and never eats into later bytes. The default
        // npos reads to the end of the stream.
        while (received.size() < count) {
            const ssize_t got =
                ::recv(fd_, buffer, std::min(sizeof buffer, count - received.size()), 0);
            if (got <= 0) {
                break;
            }
            received.append(buffer, static_cast<size_t>(got));
        }
        return received;
    }

private:
    int fd_;
    bool connected_ = false;
};

const LoopbackServer::Transport plain = LoopbackServer::Transport::plain;

// One connection per call: sends the whole request, then reads until the server closes. It depends
// on the replies ending with a close, as the expected "Connection: close" lines show.
std::string exchange(const LoopbackServer& server, const std::string& request) {
    Client client(server.port());
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.receive();
}

TEST(LoopbackServer, RecordsRequestsAsReceivedAndSendsRawHeaderLines) {
    LoopbackServer server(
        [](const LoopbackRequest&) {
            LoopbackReply reply;
            reply.status = 302;
            reply.header_lines = {"location: /next", "set-cookie: a=1"};
            reply.body = "moved";
            return reply;
        },
        plain);
    ASSERT_TRUE(server.running());
    EXPECT_EQ(server.origin(), "http://127.0.0.1:" + std::to_string(server.port()));
    const std::string reply =
        exchange(server,
                 "POST /form?x=1 HTTP/1.1\r\nHost: here\r\nset-COOKIE: odd\r\n"
                 "X-Dup: 1\r\nX-Dup: 2\r\nContent-Length: 7\r\n\r\na=1&b=2");
    // The handler's header lines go out byte for byte, lowercase names included. The server adds
    // Content-Length 5 for "moved" and Connection: close.
    EXPECT_EQ(reply,
              "HTTP/1.1 302 Found\r\nlocation: /next\r\nset-cookie: a=1\r\nContent-Length: 5\r\n"
              "Connection: close\r\n\r\nmoved");
    const std::vector<LoopbackRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/form?x=1");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    // Header lines are kept in arrival order with their own spelling and duplicates. The body is
    // read by its Content-Length of 7.
    EXPECT_EQ(requests[0].header_lines,
              (std::vector<std::string>{"Host: here", "set-COOKIE: odd", "X-Dup: 1", "X-Dup: 2",
                                        "Content-Length: 7"}));
    EXPECT_EQ(requests[0].body, "a=1&b=2");
    // Lookup ignores the case of the name and gives the first of duplicate lines ("1", not "2").
    // An absent name gives nullopt.
    EXPECT_EQ(requests[0].header("Set-Cookie"), "odd");
    EXPECT_EQ(requests[0].header("x-dup"), "1");
    EXPECT_EQ(requests[0].header("Missing"), std::nullopt);
}

TEST(LoopbackServer, ReplyBehaviours) {
    const std::string stream = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    struct Row {
        const char* name;
        LoopbackReply reply;
        std::string expected;
    };
    // Every row starts from the same 43-byte raw stream and changes only how it is delivered, so
    // each expected result is that stream or a prefix of it.
    auto make = [&](auto adjust) {
        LoopbackReply reply;
        reply.raw = stream;
        adjust(reply);
        return reply;
    };
    std::string generated = "HTTP/1.1 200 OK\r\n\r\n";
    // 200001 generated bytes need more than three 64 KiB reads on the client side.
    const uint64_t generated_size = 200'001;
    for (uint64_t i = 0; i < generated_size; ++i) {
        generated += LoopbackReply::generated_byte(i);
    }
    // Cutting after 10 bytes leaves the first 10 bytes of the stream. A limit of 1000 is beyond
    // the 43 bytes, so everything arrives. Trickling 7 bytes every 2 ms still delivers the whole
    // stream. Without framing headers, only the status line and the blank line come before the
    // generated bytes, and the close marks the end.
    const std::vector<Row> rows = {
        {"raw", make([](LoopbackReply&) {}), stream},
        {"cut after 10 bytes", make([](LoopbackReply& r) { r.close_after_bytes = 10; }),
         stream.substr(0, 10)},
        {"cut after everything", make([](LoopbackReply& r) { r.close_after_bytes = 1000; }),
         stream},
        {"trickled", make([](LoopbackReply& r) {
             r.trickle_bytes = 7;
             r.trickle_delay = std::chrono::milliseconds(2);
         }),
         stream},
        {"generated body without framing",
         [&] {
             LoopbackReply reply;
             reply.framing_headers = false;
             reply.generated_body_bytes = generated_size;
             return reply;
         }(),
         generated},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh server for each row keeps the rows apart. The handler captures row by reference,
        // which holds because the server is destroyed before the iteration ends.
        LoopbackServer server([&](const LoopbackRequest&) { return row.reply; }, plain);
        ASSERT_TRUE(server.running());
        EXPECT_EQ(exchange(server, "GET / HTTP/1.1\r\nHost: here\r\n\r\n"), row.expected);
    }
}

TEST(LoopbackServer, AnswersExpectContinueBeforeReadingTheBody) {
    LoopbackServer server(
        [](const LoopbackRequest& request) {
            LoopbackReply reply;
            reply.body = request.body;
            return reply;
        },
        plain);
    ASSERT_TRUE(server.running());
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    // The head announces 4 body bytes but sends none yet. The server must answer with the interim
    // 100 response first, and receive(interim.size()) reads exactly that much so the final reply
    // is not consumed here.
    client.send("PUT / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(client.receive(interim.size()), interim);
    client.send("data");
    EXPECT_EQ(client.receive(),
              "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndata");
}

TEST(LoopbackServer, AHeldConnectionBlocksNothingAndEndsWithTheServer) {
    auto server = std::make_unique<LoopbackServer>(
        [](const LoopbackRequest& request) {
            LoopbackReply reply;
            if (request.target == "/hold") {
                // With hold_after_bytes 0, the server keeps this connection open without sending
                // any reply bytes.
                reply.hold_after_bytes = 0;
            }
            return reply;
        },
        plain);
    ASSERT_TRUE(server->running());
    Client held(server->port());
    ASSERT_TRUE(held.connected());
    held.send("GET /hold HTTP/1.1\r\n\r\n");
    // Waiting until the /hold request is recorded makes sure the held connection is in place
    // before the other connections are tried.
    ASSERT_TRUE(server->wait_for_requests(1, std::chrono::seconds(10)));
    // A connection that never completes its request does not block either.
    Client idle(server->port());
    ASSERT_TRUE(idle.connected());

    // An answer on a third connection shows that neither the held connection nor the idle one
    // stops the server from serving others.
    EXPECT_EQ(exchange(*server, "GET /other HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Three connections: the held one, the idle one and the one used by exchange().
    EXPECT_EQ(server->connection_count(), 3);

    // Destroying the server has to return even though two client connections are still open.
    // Afterwards each of those clients reads no bytes.
    server.reset();
    EXPECT_EQ(held.receive(), "");
    EXPECT_EQ(idle.receive(), "");
}

// The certificate verifies for 127.0.0.1 once a client trusts it, so later tests can check
// certificate handling as well.
TEST(LoopbackServer, TlsCertificateIsValidForTheLoopbackAddress) {
    // No transport argument is given; the certificate and origin read below are what the TLS check
    // relies on.
    LoopbackServer server([](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.body = "secure";
        return reply;
    });
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(server.certificate_pem().starts_with("-----BEGIN CERTIFICATE-----"));

    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    std::string body;
    const std::string url = server.origin() + "/";
    // CURL_BLOB_COPY makes libcurl copy the PEM during setopt, so the blob need not outlive that
    // call. The const_cast is needed only because curl_blob's data field is non-const.
    curl_blob pem{const_cast<char*>(server.certificate_pem().data()),
                  server.certificate_pem().size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &pem);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // The unary + turns the captureless lambda into a plain function pointer, which
    // curl_easy_setopt's variadic arguments need.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* sink) {
            static_cast<std::string*>(sink)->append(data, size * count);
            return size * count;
        });
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    EXPECT_EQ(body, "secure");
}

}  // namespace

}  // namespace vintrel
