// A file fetched over several connections from the stand-in's file server: every byte in its
// place, a free connection taking half of the slowest range, only exact 206 answers of one
// version written, and a stopped fetch resumed from its kept plan asking only for what is
// missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <set>
#include <string>

#include "DownloadTestSupport.h"
#include "SegmentedFetch.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

constexpr uint64_t mib = 1 << 20;

// The .part as a plain file written at offsets, and the last plan kept.
class FileStore : public SegmentStore {
public:
    explicit FileStore(const std::filesystem::path& file)
        : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~FileStore() override { close(fd_); }
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    bool write_at(uint64_t offset, std::string_view bytes) override {
        written += bytes.size();
        return pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(bytes.size());
    }
    void keep_plan(const SegmentPlan& plan) override { kept_plan = plan.text(); }
    std::string problem() const override { return "cannot write"; }

    uint64_t written = 0;
    std::string kept_plan;

private:
    int fd_;
};

// "A-B..." as its first and last byte.
std::pair<uint64_t, uint64_t> first_and_last(std::string_view text) {
    uint64_t first = 0, last = 0;
    const auto [dash, error] = std::from_chars(text.data(), text.data() + text.size(), first);
    std::from_chars(dash + 1, text.data() + text.size(), last);
    return {first, last};
}

// A request's "Range: bytes=A-B" as its first and last byte.
std::pair<uint64_t, uint64_t> range_of(const LoopbackRequest& request) {
    return first_and_last(
        std::string_view(request.header("Range").value_or("bytes=0-0")).substr(6));
}

class SegmentedFetchTest : public ::testing::Test {
protected:
    void serve(uint64_t size) {
        size_ = size;
        stand_in.serve_file("/d/f.bin", {.size = size, .etag = "\"v1\""});
    }

    SegmentedResult fetch(SegmentPlan& plan, size_t connections,
                          const std::atomic<bool>* interrupt = nullptr,
                          std::function<void(uint64_t)> progressed = {}) {
        SegmentedFetch fetch;
        apply_request_settings(fetch.request, RequestSettings{});
        fetch.request.url = stand_in.origin() + "/d/f.bin";
        fetch.request.header_lines = {"User-Agent: Mozilla/4.0 (compatible; MSIE 9.0)"};
        fetch.validator = "\"v1\"";
        fetch.connections = connections;
        fetch.min_segment_bytes = mib;
        fetch.interrupt = interrupt;
        fetch.progressed = std::move(progressed);
        return fetch_segments(fetch, plan, store);
    }

    std::vector<LoopbackRequest> ranged_requests() {
        std::vector<LoopbackRequest> ranged;
        for (const LoopbackRequest& request : stand_in.server().requests()) {
            if (request.header("Range")) {
                ranged.push_back(request);
            }
        }
        return ranged;
    }

    ServiceStandIn stand_in;
    ScratchFolder folder;
    std::filesystem::path part = folder.path() / "f.bin.part";
    FileStore store{part};
    uint64_t size_ = 0;
};

TEST_F(SegmentedFetchTest, EachConnectionFetchesItsOwnRangeAndEveryByteLandsInPlace) {
    serve(8 * mib + 5);
    SegmentPlan plan = SegmentPlan::split(size_, 4, mib);
    const SegmentedResult result = fetch(plan, 4);
    ASSERT_EQ(result.end, SegmentedEnd::complete) << result.reason;
    EXPECT_TRUE(file_bytes(part) == served_bytes(size_));
    EXPECT_EQ(store.written, size_);
    EXPECT_EQ(store.kept_plan, "vintrel-segments 1 8388613\n");

    // One request for each planned range, each on a connection of its own (and, if one
    // connection lagged behind, a later one for half of its range).
    const std::vector<LoopbackRequest> ranged = ranged_requests();
    std::set<int> connections;
    std::set<std::string> ranges;
    for (const LoopbackRequest& request : ranged) {
        connections.insert(request.connection);
        ranges.insert(*request.header("Range"));
        EXPECT_EQ(request.header("If-Range"), "\"v1\"");
        EXPECT_EQ(request.header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 9.0)");
    }
    EXPECT_GE(connections.size(), 4u);
    for (const char* planned : {"bytes=0-2097152", "bytes=2097153-4194305", "bytes=4194306-6291458",
                                "bytes=6291459-8388612"}) {
        EXPECT_TRUE(ranges.contains(planned)) << planned;
    }
}

TEST_F(SegmentedFetchTest, AConnectionDoneEarlyTakesHalfOfTheLargestRemainingRange) {
    serve(8 * mib);
    // The first range comes slowly; the others at once.
    stand_in.set_adjustment([](const LoopbackRequest& request, LoopbackReply& reply) {
        if (request.header("Range") == "bytes=0-4194303") {
            reply.bytes_per_second = 2 * mib;
        }
    });
    SegmentPlan plan = SegmentPlan::split(size_, 2, mib);
    const SegmentedResult result = fetch(plan, 2);
    ASSERT_EQ(result.end, SegmentedEnd::complete) << result.reason;
    EXPECT_TRUE(file_bytes(part) == served_bytes(size_));
    // Every byte was written once, though the slow range's transfer asked for more.
    EXPECT_EQ(store.written, size_);
    bool split = false;
    for (const LoopbackRequest& request : ranged_requests()) {
        const auto [first, last] = range_of(request);
        split = split || (first > 0 && last == 4 * mib - 1);
    }
    EXPECT_TRUE(split);
}

TEST_F(SegmentedFetchTest, OnlyA206OfTheRangeAskedForIsWritten) {
    serve(4 * mib);
    // Every answer names a range one byte off the one asked for.
    stand_in.set_adjustment([](const LoopbackRequest&, LoopbackReply& reply) {
        for (std::string& line : reply.header_lines) {
            if (line.starts_with("Content-Range: bytes ")) {
                const auto [first, last] = first_and_last(std::string_view(line).substr(21));
                line = "Content-Range: bytes " + std::to_string(first + 1) + "-" +
                       std::to_string(last) + "/" + std::to_string(4 * mib);
            }
        }
    });
    SegmentPlan plan = SegmentPlan::split(size_, 2, mib);
    const SegmentedResult result = fetch(plan, 2);
    EXPECT_EQ(result.end, SegmentedEnd::failed);
    EXPECT_EQ(result.reason, "the server answered another range than the one asked for");
    EXPECT_EQ(store.written, 0u);
    EXPECT_EQ(plan.done_bytes(), 0u);
}

TEST_F(SegmentedFetchTest, AnotherVersionOfTheFileIsNeverWrittenBesideTheFirst) {
    serve(4 * mib);
    // The file changes once the first range has been asked for: later answers carry "v2" (as a
    // 206 from a server that ignores If-Range, or as the whole new file from one that honours
    // it).
    for (const bool honours_if_range : {false, true}) {
        SCOPED_TRACE(honours_if_range);
        std::atomic<int> answered{0};
        stand_in.set_adjustment([&](const LoopbackRequest&, LoopbackReply& reply) {
            if (answered++ == 0) {
                reply.bytes_per_second = mib;  // still under way when the others are answered
                return;
            }
            for (std::string& line : reply.header_lines) {
                if (line.starts_with("ETag:")) {
                    line = "ETag: \"v2\"";
                }
            }
            if (honours_if_range) {
                reply.status = 200;
                reply.generated_body_offset = 0;
                reply.generated_body_bytes = 4 * mib;
                std::erase_if(reply.header_lines, [](const std::string& line) {
                    return line.starts_with("Content-Range:");
                });
            }
        });
        store.written = 0;
        SegmentPlan plan = SegmentPlan::split(size_, 4, mib);
        const SegmentedResult result = fetch(plan, 4);
        EXPECT_EQ(result.end, SegmentedEnd::changed);
        EXPECT_EQ(result.reason,
                  "the file changed on the server during the download (its validator \"v1\" "
                  "became \"v2\")");
        // Only the first answer's bytes went in, and only into its own range.
        EXPECT_LE(store.written, mib);
        EXPECT_EQ(plan.done_bytes(), store.written);
        stand_in.set_adjustment({});
    }
}

TEST_F(SegmentedFetchTest, AStoppedFetchResumesFromItsKeptPlanAskingOnlyForWhatIsMissing) {
    serve(8 * mib);
    stand_in.set_adjustment(
        [](const LoopbackRequest&, LoopbackReply& reply) { reply.bytes_per_second = 4 * mib; });
    std::atomic<bool> interrupt{false};
    SegmentPlan plan = SegmentPlan::split(size_, 4, mib);
    SegmentedResult result = fetch(plan, 4, &interrupt, [&](uint64_t done) {
        if (done >= mib) {
            interrupt = true;
        }
    });
    ASSERT_EQ(result.end, SegmentedEnd::interrupted) << result.reason;
    std::optional<SegmentPlan> kept = SegmentPlan::from_text(store.kept_plan, size_);
    ASSERT_TRUE(kept);
    const uint64_t done = kept->done_bytes();
    EXPECT_GE(done, mib);
    EXPECT_LT(done, size_);

    stand_in.set_adjustment({});
    stand_in.server().clear_requests();
    result = fetch(*kept, 4);
    ASSERT_EQ(result.end, SegmentedEnd::complete) << result.reason;
    EXPECT_TRUE(file_bytes(part) == served_bytes(size_));
    uint64_t asked = 0;
    for (const LoopbackRequest& request : ranged_requests()) {
        const auto [first, last] = range_of(request);
        asked += last + 1 - first;
    }
    EXPECT_EQ(asked, size_ - done);
}

}  // namespace

}  // namespace vintrel
