/*
 * Runs a segmented download on `connections` connections, the calling thread being one and each
 * other one a thread, each taking segments from the shared SegmentPlan, streaming its range over
 * its own CurlSession and writing through the SegmentStore. One mutex guards the plan, the store
 * and the stop reasons; stop_ is an atomic flag also handed to every transfer as its interrupt, so
 * setting it ends them all. Each SegmentSink passes its transfer's head, body and progress calls
 * to the Fetcher. Once all connections return, the plan is kept once more and the result is
 * complete, else interrupted, else the first reason the download stopped for.
 */
#include "SegmentedFetch.h"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vintrel {

namespace {

// A connection that fails this many times in a row without writing a byte ends the download.
constexpr int max_fruitless_attempts = 3;
// The plan is kept with the .part at least this often, counted in bytes written.
constexpr uint64_t keep_plan_every_bytes = uint64_t{8} << 20;

// Declared early because SegmentSink holds a reference to it.
class Fetcher;

// What one connection's transfer of one segment does with the answer.
class SegmentSink : public TransferSink {
public:
    SegmentSink(Fetcher& fetcher, size_t index, ByteRange range)
        : fetcher_(fetcher), index_(index), range_(range) {}

    bool accept_head(const TransferHead& head) override;
    bool accept_body(std::string_view bytes) override;
    void progressed(uint64_t) override;

    [[nodiscard]] uint64_t written() const { return written_; }

private:
    Fetcher& fetcher_;
    size_t index_;
    ByteRange range_;
    // Bytes this transfer actually wrote, which tells its connection whether the attempt was
    // fruitless.
    uint64_t written_ = 0;
};

class Fetcher {
public:
    Fetcher(const SegmentedFetch& fetch, SegmentPlan& plan, SegmentStore& store)
        : fetch_(fetch), plan_(plan), store_(store) {}

    SegmentedResult run() {
        std::vector<std::thread> others;
        // Starts at 1 because the calling thread works as the first connection.
        for (size_t i = 1; i < fetch_.connections; ++i) {
            others.emplace_back([this] { work(); });
        }
        work();
        for (std::thread& thread : others) {
            thread.join();
        }
        // Kept after every connection ends, so a resume finds exactly what is still missing.
        store_.keep_plan(plan_);
        if (plan_.complete()) {
            return {SegmentedEnd::complete, {}};
        }
        if (user_interrupted()) {
            return {SegmentedEnd::interrupted, {}};
        }
        // When no stop reason was recorded, end_ keeps its initial value, failed.
        return {end_, reason_.empty() ? "the download stopped early" : reason_, status_};
    }

    // Called by a segment's sink.
    bool check_head(const TransferHead& head, const ByteRange& range) {
        const std::lock_guard lock(mutex_);
        // A 403, 404 or 410 ends the whole download, keeping the status for the caller.
        if (is_expired_status(head.status)) {
            status_ = head.status;
            stop_locked(SegmentedEnd::expired, "HTTP status " + std::to_string(head.status));
            return false;
        }
        const std::string validator = validator_of(head);
        // Only 200 and 206 are compared: a validator other than the one the download began with
        // means another file is being served.
        if ((head.status == 200 || head.status == 206) && validator != fetch_.validator) {
            stop_locked(SegmentedEnd::changed,
                        "the file changed on the server during the download (its validator " +
                            fetch_.validator + " became " +
                            (validator.empty() ? "none" : validator) + ")");
            return false;
        }
        // A 200 with the same validator is the whole file instead of the range, which segments
        // cannot use.
        if (head.status == 200) {
            stop_locked(SegmentedEnd::ranges_ignored, "the server ignores ranges");
            return false;
        }
        const std::optional<std::string_view> content_range = head.header("Content-Range");
        const std::optional<ContentRange> served =
            content_range ? parse_content_range(*content_range) : std::nullopt;
        // A wrong range or total fails only this transfer, not the download: the reason is noted
        // and its connection counts a fruitless attempt.
        if (!head.serves_range(range) || !served || served->total != plan_.size()) {
            failure_reason_ = head.status == 206 || head.status == 200
                                  ? "the server answered another range than the one asked for"
                                  : "HTTP status " + std::to_string(head.status);
            return false;
        }
        return !stop_;
    }

    bool write(size_t index, std::string_view bytes, uint64_t& written) {
        const std::lock_guard lock(mutex_);
        if (stop_ || user_interrupted()) {
            stop_.store(true);
            return false;
        }
        const Segment& segment = plan_.segment(index);
        // A split may have moved this segment's end below what its transfer asked for.
        const uint64_t take = std::min<uint64_t>(bytes.size(), segment.remaining());
        if (take > 0 && !store_.write_at(segment.next, bytes.substr(0, take))) {
            stop_locked(SegmentedEnd::failed, store_.problem());
            return false;
        }
        plan_.advance(index, take);
        written += take;
        unsaved_ += take;
        // The plan is saved every 8 MiB written across all connections, so an abrupt end loses
        // little.
        if (unsaved_ >= keep_plan_every_bytes) {
            store_.keep_plan(plan_);
            unsaved_ = 0;
        }
        if (fetch_.progressed) {
            fetch_.progressed(plan_.done_bytes());
        }
        // Once the segment is done the transfer ends; the rest of what it asked for belongs to the
        // split-off segment.
        return !plan_.segment(index).done();
    }

    void watch_interrupt() {
        if (user_interrupted()) {
            // Lets a user's interrupt reach every transfer through stop_ from progress calls, not
            // only from writes.
            stop_.store(true);
        }
    }

private:
    [[nodiscard]] bool user_interrupted() const {
        return fetch_.interrupt && fetch_.interrupt->load(std::memory_order_relaxed);
    }

    // Ends every connection's transfer: the first reason stays.
    void stop_locked(SegmentedEnd end, std::string reason) {
        // Only the first reason is kept; callers hold mutex_.
        if (!stop_) {
            end_ = end;
            reason_ = std::move(reason);
        }
        stop_.store(true);
    }

    // One connection: takes segments until none is left, the download stops, or it fails too
    // often without writing anything.
    void work() {
        CurlSession session;
        int fruitless = 0;
        for (;;) {
            std::optional<size_t> index;
            ByteRange range;
            {
                const std::lock_guard lock(mutex_);
                if (stop_ || user_interrupted()) {
                    stop_.store(true);
                    return;
                }
                // May split the largest busy segment when none is free.
                index = plan_.take(fetch_.min_segment_bytes);
                if (!index) {
                    return;
                }
                const Segment& segment = plan_.segment(*index);
                // HTTP ranges name their last byte, hence end - 1.
                range = {segment.next, segment.end - 1};
            }
            TransferRequest request = fetch_.request;
            request.range = range;
            // If-Range with the download's validator makes a changed file come back as a full 200,
            // which check_head rejects.
            request.if_range = fetch_.validator;
            request.interrupt = &stop_;
            SegmentSink sink(*this, *index, range);
            const StreamOutcome outcome = session.stream(request, sink);

            const std::lock_guard lock(mutex_);
            plan_.release(*index);
            // Saved after each transfer, since what it wrote is now settled.
            store_.keep_plan(plan_);
            unsaved_ = 0;
            // Any byte written resets the count of fruitless attempts.
            if (sink.written() > 0) {
                fruitless = 0;
                continue;
            }
            // A segment finished meanwhile, or a stop already under way, is not a failure of this
            // connection.
            if (plan_.segment(*index).done() || stop_) {
                continue;
            }
            if (outcome.end == StreamEnd::failed) {
                failure_reason_ = failure_text(outcome);
            }
            // Three attempts in a row with nothing written end the download with the latest reason
            // noted.
            if (++fruitless >= max_fruitless_attempts) {
                stop_locked(SegmentedEnd::failed, failure_reason_);
                return;
            }
        }
    }

    static std::string failure_text(const StreamOutcome& outcome) {
        switch (outcome.failure) {
            case RequestFailure::timed_out:
                return "the transfer stalled";
            case RequestFailure::cannot_connect:
                return "cannot connect";
            default:
                break;
        }
        // The transfer's own detail when it gave one, else a generic reason.
        return outcome.detail.empty() ? "the connection was cut" : outcome.detail;
    }

    const SegmentedFetch& fetch_;
    SegmentPlan& plan_;
    SegmentStore& store_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    SegmentedEnd end_ = SegmentedEnd::failed;
    std::string reason_;
    int32_t status_ = 0;
    // Used when a connection gives up without any reason having been noted.
    std::string failure_reason_ = "the connection was cut";
    uint64_t unsaved_ = 0;
};

bool SegmentSink::accept_head(const TransferHead& head) {
    return fetcher_.check_head(head, range_);
}

bool SegmentSink::accept_body(std::string_view bytes) {
    return fetcher_.write(index_, bytes, written_);
}

void SegmentSink::progressed(uint64_t) {
    fetcher_.watch_interrupt();
}

}  // namespace

// These statuses end a download at once instead of counting as failed attempts.
bool is_expired_status(int32_t status) {
    return status == 403 || status == 404 || status == 410;
}

std::string validator_of(const TransferHead& head) {
    // Same choice as ResponseHead::validator, except that an empty ETag also falls through to
    // Last-Modified.
    if (const std::optional<std::string_view> etag = head.header("ETag");
        etag && !etag->empty() && !etag->starts_with("W/")) {
        return std::string(*etag);
    }
    return std::string(head.header("Last-Modified").value_or(""));
}

SegmentedResult fetch_segments(const SegmentedFetch& fetch, SegmentPlan& plan,
                               SegmentStore& store) {
    Fetcher fetcher(fetch, plan, store);
    return fetcher.run();
}

}  // namespace vintrel
