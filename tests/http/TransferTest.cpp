// The streaming transfer against a real loopback server: what the sink is told and when, ranges,
// refusal and interruption, the redirect policy, the caller's settings (proxy, time-out) and the
// exchange watch, and several transfers at once on the shared connections.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ExchangeRecorder.h"
#include "LoopbackServer.h"
#include "vintrel/http/Transfer.h"

namespace vintrel {

namespace {

// Keeps what arrives; stops at the head or after `stop_after` body bytes when asked.
class CollectingSink : public TransferSink {
public:
    // Each head is recorded. Returning false refuses the transfer, which the stream reports as
    // StreamEnd::refused.
    bool accept_head(const TransferHead& head) override {
        heads.push_back(head);
        return accept_heads;
    }
    // The limit is checked before appending, so the chunk that crosses stop_after is still kept
    // and the next one is refused. The body can therefore end above stop_after, which is why the
    // test uses EXPECT_GE.
    bool accept_body(std::string_view bytes) override {
        if (body.size() >= stop_after) {
            return false;
        }
        body.append(bytes);
        // Raising the shared interrupt flag from inside the first body chunk lets the transfer
        // notice it in the middle of the body.
        if (interrupt_after_first && interrupt) {
            interrupt->store(true);
        }
        return true;
    }
    // Progress must never report more body bytes than the sink holds, and must never come before a
    // head.
    void progressed(uint64_t body_bytes) override {
        EXPECT_LE(body_bytes, body.size());
        EXPECT_FALSE(heads.empty());
        ++progress_calls;
    }

    std::vector<TransferHead> heads;
    std::string body;
    int progress_calls = 0;
    bool accept_heads = true;
    // SIZE_MAX means the sink never refuses on size.
    size_t stop_after = SIZE_MAX;
    bool interrupt_after_first = false;
    std::atomic<bool>* interrupt = nullptr;
};

// Rebuilds the server's generated bytes for offsets [from, from + count), so a received body can
// be compared with the expected file content.
std::string generated(uint64_t from, uint64_t count) {
    std::string bytes;
    for (uint64_t i = from; i < from + count; ++i) {
        bytes += LoopbackReply::generated_byte(i);
    }
    return bytes;
}

// Serves a generated file of `size` bytes at any path, answering "Range: bytes=A-" and
// "bytes=A-B" with a 206, as a file server does.
LoopbackReply file_reply(const LoopbackRequest& request, uint64_t size) {
    LoopbackReply reply;
    // The ETag "v1" is what the If-Range row sends back. Accept-Ranges advertises range support as
    // a file server does.
    reply.header_lines = {"Accept-Ranges: bytes", "ETag: \"v1\""};
    uint64_t first = 0;
    // Without a Range header the whole file is sent: for size 1000 that is 0-999.
    uint64_t last = size - 1;
    if (const std::optional<std::string> range = request.header("Range")) {
        const size_t dash = range->find('-');
        // Reads the digits after the six characters of "bytes=". For "bytes=100-" the dash is at
        // 9, so first is 100 and, with nothing after the dash, last stays 999. "bytes=0-9" gives 0
        // and 9.
        first = std::stoull(range->substr(6, dash - 6));
        if (dash + 1 < range->size()) {
            last = std::stoull(range->substr(dash + 1));
        }
        reply.status = 206;
        // For example "Content-Range: bytes 100-999/1000", the form serves_range expects from a
        // 206.
        reply.header_lines.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                                     std::to_string(last) + "/" + std::to_string(size));
    }
    // The body starts at offset `first` of the generated file, so a range answer equals
    // generated(first, last - first + 1).
    reply.generated_body_offset = first;
    reply.generated_body_bytes = last - first + 1;
    return reply;
}

TransferRequest get(const std::string& url) {
    TransferRequest request;
    request.url = url;
    // The rest of the request is filled from default RequestSettings, the same path a caller's
    // settings take.
    apply_request_settings(request, RequestSettings{});
    return request;
}

TEST(Transfer, TheSinkSeesTheFinalHeadThenTheWholeBody) {
    // 3 MiB, enough for the body to arrive over many callbacks with progress reports in between.
    constexpr uint64_t size = 3 << 20;
    LoopbackServer server([&](const LoopbackRequest& request) {
        if (request.target == "/share") {
            LoopbackReply reply;
            reply.status = 302;
            // The space in the Location must reach the final URL as %20. X-Hop appears only on the
            // redirect, so its absence below shows the sink got only the final head.
            reply.header_lines = {"Location: /file/a b", "X-Hop: 1"};
            reply.body = "a redirect's own body";
            return reply;
        }
        return file_reply(request, size);
    });
    ASSERT_TRUE(server.running());
    CollectingSink sink;
    CurlSession session;
    // The stream follows the 302 itself. The sink sees one head, status 200, and none of the
    // redirect's own body.
    const StreamOutcome outcome = session.stream(get(server.origin() + "/share"), sink);
    EXPECT_EQ(outcome.end, StreamEnd::complete);
    EXPECT_TRUE(outcome.head_seen);
    EXPECT_EQ(outcome.body_bytes, size);
    ASSERT_EQ(sink.heads.size(), 1u);
    EXPECT_EQ(sink.heads[0].status, 200);
    EXPECT_EQ(sink.heads[0].url, server.origin() + "/file/a%20b");
    EXPECT_EQ(sink.heads[0].header("etag"), "\"v1\"");
    EXPECT_FALSE(sink.heads[0].header("X-Hop"));
    EXPECT_TRUE(sink.body == generated(0, size));
    EXPECT_GT(sink.progress_calls, 0);
}

TEST(Transfer, ARangeIsAskedForAndItsAnswerChecked) {
    constexpr uint64_t size = 1000;
    LoopbackServer server(
        [&](const LoopbackRequest& request) { return file_reply(request, size); });
    ASSERT_TRUE(server.running());
    CurlSession session;
    struct Row {
        ByteRange range;
        std::string if_range;
        std::string sent;
    };
    // Each row sets a range that must replace the "Range: bytes=5-6" line in header_lines. An
    // open-ended range is sent as "bytes=100-". If-Range is sent only when one is given.
    const std::vector<Row> rows = {
        {{.first = 100, .last = std::nullopt}, "\"v1\"", "bytes=100-"},
        {{.first = 0, .last = 9}, "", "bytes=0-9"},
        {{.first = 990, .last = 999}, "", "bytes=990-999"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sent);
        // Clearing first makes requests()[0] the request of this row.
        server.clear_requests();
        TransferRequest request = get(server.origin() + "/f");
        request.header_lines = {"Range: bytes=5-6", "Accept: */*"};  // the request's range wins
        request.range = row.range;
        request.if_range = row.if_range;
        CollectingSink sink;
        EXPECT_EQ(session.stream(request, sink).end, StreamEnd::complete);
        ASSERT_EQ(server.request_count(), 1u);
        const LoopbackRequest sent = server.requests()[0];
        EXPECT_EQ(sent.header("Range"), row.sent);
        EXPECT_EQ(sent.header("If-Range").value_or(""), row.if_range);
        ASSERT_EQ(sink.heads.size(), 1u);
        EXPECT_TRUE(sink.heads[0].serves_range(row.range));
        // An open range runs to the last byte: first 100 with size 1000 expects 900 bytes from
        // offset 100.
        const uint64_t last = row.range.last.value_or(size - 1);
        EXPECT_EQ(sink.body, generated(row.range.first, last - row.range.first + 1));
    }
}

TEST(Transfer, OnlyA206ForExactlyTheRangeServesIt) {
    struct Row {
        const char* name;
        int32_t status;
        std::string content_range;
        ByteRange range;
        bool serves;
    };
    // Only a 206 whose Content-Range starts at range.first is accepted. An open range must run to
    // total - 1, unless the total is "*". A closed range must end exactly at range.last. A span
    // that exceeds the total, a unit other than bytes, or unparsable digits are all rejected.
    const std::vector<Row> rows = {
        {"the whole file instead", 200, "", {100, std::nullopt}, false},
        {"no Content-Range", 206, "", {100, std::nullopt}, false},
        {"another start", 206, "bytes 0-999/1000", {100, std::nullopt}, false},
        {"to the end", 206, "bytes 100-999/1000", {100, std::nullopt}, true},
        {"short of the end", 206, "bytes 100-499/1000", {100, std::nullopt}, false},
        {"size not known", 206, "bytes 100-499/*", {100, std::nullopt}, true},
        {"the exact span", 206, "bytes 100-199/1000", {100, 199}, true},
        {"a longer span", 206, "bytes 100-299/1000", {100, 199}, false},
        {"past the size", 206, "bytes 100-1000/1000", {100, 1000}, false},
        {"not bytes", 206, "items 100-199/1000", {100, 199}, false},
        {"garbage", 206, "bytes 1x0-199/1000", {100, 199}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TransferHead head;
        head.status = row.status;
        if (!row.content_range.empty()) {
            // The header is built as a raw "Name: value\r\n" line in header_block, which is what
            // serves_range reads.
            head.header_block = "Content-Range: " + row.content_range + "\r\n";
        }
        EXPECT_EQ(head.serves_range(row.range), row.serves);
    }
}

TEST(Transfer, ContentRangesAreReadStrictly) {
    struct Row {
        const char* value;
        bool parses;
        std::optional<uint64_t> first;
        std::optional<uint64_t> last;
        std::optional<uint64_t> total;
    };
    const Row rows[] = {
        {"bytes 100-999/1000", true, 100, 999, 1000},
        {"BYTES 0-0/1", true, 0, 0, 1},
        {"bytes 5-9/*", true, 5, 9, std::nullopt},
        {"bytes */1000", true, std::nullopt, std::nullopt, 1000},
        {"bytes 5-/10", false, {}, {}, {}},
        {"bytes 5-9", false, {}, {}, {}},
        {"items 1-2/3", false, {}, {}, {}},
        {"bytes -1-2/3", false, {}, {}, {}},
        {"bytes 9-5/10", false, {}, {}, {}},
        {"bytes 5-10/10", false, {}, {}, {}},
        {"bytes */*", false, {}, {}, {}},
        {"bytes 0-1/99999999999999999999", false, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const std::optional<ContentRange> range = parse_content_range(row.value);
        ASSERT_EQ(range.has_value(), row.parses);
        if (range) {
            EXPECT_EQ(range->first, row.first);
            EXPECT_EQ(range->last, row.last);
            EXPECT_EQ(range->total, row.total);
        }
    }
}

TEST(Transfer, TheSinkCanStopTheTransferAtTheHeadOrInTheBody) {
    LoopbackServer server([&](const LoopbackRequest& request) {
        // 1 GiB, so every stop below happens long before the body could end.
        return file_reply(request, uint64_t{1} << 30);  // far more than is ever read
    });
    ASSERT_TRUE(server.running());
    CurlSession session;
    {
        CollectingSink sink;
        sink.accept_heads = false;
        const StreamOutcome outcome = session.stream(get(server.origin() + "/f"), sink);
        EXPECT_EQ(outcome.end, StreamEnd::refused);
        EXPECT_TRUE(outcome.head_seen);
        EXPECT_EQ(outcome.body_bytes, 0u);
        EXPECT_TRUE(sink.body.empty());
    }
    {
        CollectingSink sink;
        // body_bytes must match what the sink kept, so the refused chunk is not counted.
        sink.stop_after = 100000;
        const StreamOutcome outcome = session.stream(get(server.origin() + "/f"), sink);
        EXPECT_EQ(outcome.end, StreamEnd::refused);
        EXPECT_EQ(outcome.body_bytes, sink.body.size());
        EXPECT_GE(sink.body.size(), 100000u);
    }
    {
        // The same flag is read by the transfer and raised by the sink during the first chunk, so
        // the stream ends as interrupted and well short of 1 GiB.
        std::atomic<bool> interrupt{false};
        CollectingSink sink;
        sink.interrupt_after_first = true;
        sink.interrupt = &interrupt;
        TransferRequest request = get(server.origin() + "/f");
        request.interrupt = &interrupt;
        const StreamOutcome outcome = session.stream(request, sink);
        EXPECT_EQ(outcome.end, StreamEnd::interrupted);
        EXPECT_LT(outcome.body_bytes, uint64_t{1} << 30);
    }
}

TEST(Transfer, FailuresSayWhyAndNeverReachTheSink) {
    LoopbackServer plain([](const LoopbackRequest&) { return LoopbackReply{}; },
                         LoopbackServer::Transport::plain);
    ASSERT_TRUE(plain.running());
    // The redirect points at the plain server's http origin. The insecure_redirect row together
    // with plain.request_count() of 0 shows the downgrade is refused before any connection to it.
    LoopbackServer downgrading([&](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.status = 302;
        reply.header_lines = {"Location: " + plain.origin() + "/"};
        return reply;
    });
    // Each Location appends "x" to the target, so the redirects never end. The 11 recorded
    // requests are the first one plus ten redirects followed before the failure.
    LoopbackServer looping([&](const LoopbackRequest& request) {
        LoopbackReply reply;
        reply.status = 302;
        reply.header_lines = {"Location: " + request.target + "x"};
        return reply;
    });
    // Nothing is ever sent, so the request can end only by time-out.
    LoopbackServer silent([](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.hold_after_bytes = 0;
        return reply;
    });
    // The reply declares a 10000-byte body but closes after 5000. The head has already arrived, so
    // head_seen is true and the sink saw it.
    LoopbackServer cutting([](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.body = std::string(10000, 'x');
        reply.close_after_body_bytes = 5000;
        return reply;
    });
    struct Row {
        const char* name;
        std::string url;
        RequestFailure failure;
        bool head_seen;
    };
    const std::vector<Row> rows = {
        {"not http", "ftp://127.0.0.1/", RequestFailure::not_requestable, false},
        {"a line break", downgrading.origin() + "/a\r\nb", RequestFailure::not_requestable, false},
        {"https to http", downgrading.origin() + "/", RequestFailure::insecure_redirect, false},
        {"more than ten redirects", looping.origin() + "/", RequestFailure::transfer_failed, false},
        {"silence past the time-out", silent.origin() + "/", RequestFailure::timed_out, false},
        {"cut inside the body", cutting.origin() + "/", RequestFailure::transfer_failed, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TransferRequest request = get(row.url);
        // Sets each of the four time-out values to 1000, so the silent server's row ends by
        // time-out.
        request.timeouts = {1000, 1000, 1000, 1000};
        CollectingSink sink;
        // A fresh session for each row, so last_failure() reflects only that row's stream.
        CurlSession session;
        const StreamOutcome outcome = session.stream(request, sink);
        EXPECT_EQ(outcome.end, StreamEnd::failed);
        EXPECT_EQ(outcome.failure, row.failure);
        EXPECT_EQ(outcome.head_seen, row.head_seen);
        EXPECT_EQ(sink.heads.size(), row.head_seen ? 1u : 0u);
        EXPECT_EQ(session.last_failure(), row.failure);
    }
    EXPECT_EQ(plain.request_count(), 0u);
    EXPECT_EQ(looping.request_count(), 11u);
}

// The settings of every exchange reach a streamed one: a named proxy carries it, and the exchange
// watch reports it.
TEST(Transfer, StreamsGoThroughTheProxyAndAreWatched) {
    // The proxy asks for credentials as a real one does; the transfer then sends them.
    LoopbackServer proxy(
        [](const LoopbackRequest& request) {
            LoopbackReply reply;
            // The proxy answers 407 with a Basic challenge until the request carries the expected
            // Proxy-Authorization. The two requests asserted below are the challenged one and the
            // one with credentials.
            if (request.header("Proxy-Authorization") != "Basic dXNlcjpzZWNyZXQ=") {
                reply.status = 407;
                reply.header_lines = {"Proxy-Authenticate: Basic realm=\"proxy\""};
                return reply;
            }
            reply.body = "via proxy";
            return reply;
        },
        LoopbackServer::Transport::plain);
    ASSERT_TRUE(proxy.running());
    ExchangeRecorder recorder;
    RequestSettings settings;
    settings.proxy_address = Text("http://127.0.0.1:" + std::to_string(proxy.port()));
    settings.proxy_user = Text("user");
    settings.proxy_password = Text("secret");
    TransferRequest request;
    // This host is reached only through the proxy, which gets the absolute URL as its request
    // target and answers itself.
    request.url = "http://files.example.invalid/f";
    apply_request_settings(request, settings);
    CollectingSink sink;
    CurlSession session;
    const StreamOutcome outcome = session.stream(request, sink);
    const std::vector<ExchangeRecord> records = recorder.records();
    EXPECT_EQ(outcome.end, StreamEnd::complete);
    EXPECT_EQ(sink.body, "via proxy");
    ASSERT_EQ(proxy.request_count(), 2u);
    EXPECT_EQ(proxy.requests()[1].target, "http://files.example.invalid/f");
    // The watch reports a single exchange for the final 200 with its 9 body bytes and the URL as
    // asked, although the proxy saw two requests.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, 200);
    EXPECT_EQ(records[0].body_bytes, 9);
    EXPECT_EQ(records[0].url, request.url);
}

// Segments of one file fetched at once, each on its own thread and session, over the
// process's kept connections: every one gets its own bytes.
TEST(Transfer, SeveralRangesOfOneFileAtOnce) {
    // 4 MiB fetched in four 1 MiB pieces.
    constexpr uint64_t size = 4 << 20;
    constexpr uint64_t pieces = 4;
    LoopbackServer server(
        [&](const LoopbackRequest& request) { return file_reply(request, size); });
    ASSERT_TRUE(server.running());
    server.keep_connections(true);
    // The second round runs over connections kept from the first, since keep_connections is on.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> bodies(pieces);
        // Each end starts as failed, so a thread that never stores its result shows up as a failed
        // piece.
        std::vector<StreamEnd> ends(pieces, StreamEnd::failed);
        std::vector<std::thread> threads;
        for (uint64_t i = 0; i < pieces; ++i) {
            threads.emplace_back([&, i] {
                TransferRequest request = get(server.origin() + "/f");
                // Piece i covers [i*size/4, (i+1)*size/4 - 1]: piece 0 is 0-1048575 and piece 3 is
                // 3145728-4194303.
                request.range = ByteRange{i * size / pieces, (i + 1) * size / pieces - 1};
                CollectingSink sink;
                CurlSession session;
                ends[i] = session.stream(request, sink).end;
                EXPECT_TRUE(sink.heads.at(0).serves_range(*request.range));
                bodies[i] = std::move(sink.body);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::string whole;
        for (uint64_t i = 0; i < pieces; ++i) {
            EXPECT_EQ(ends[i], StreamEnd::complete);
            whole += bodies[i];
        }
        // Joined in piece order, the bodies must reproduce the whole file, so no thread received
        // another piece's bytes.
        EXPECT_TRUE(whole == generated(0, size));
    }
}

}  // namespace

}  // namespace vintrel
