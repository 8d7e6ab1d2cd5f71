// One download: a streamed transfer whose sink is NAME.part, with a resume by Range and
// If-Range when a .part of this file is waiting and the server serves ranges; or, for a big
// file whose server serves ranges, several transfers at once, each writing its own range. A
// direct address that expired is swapped for a fresh one, once.
#include "vintrel/download/FileDownload.h"

#include <algorithm>
#include <chrono>

#include "PartFile.h"
#include "ResponseHead.h"
#include "SegmentedFetch.h"
#include "vintrel/download/FileName.h"
#include "vintrel/http/Transfer.h"
#include "vintrel/platform/Files.h"

namespace vintrel {

namespace {

using Clock = std::chrono::steady_clock;

// Requests of one download: the first, the resume, the restart after a refused range, and each
// of these again after a fresh address or a start over of a segmented fetch.
constexpr int max_requests = 8;

std::string size_text(uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// What the last response asked for once its head was read.
enum class Next {
    write,             // its body is the file's (next) bytes
    resume,            // the .part holds the start of this file: ask again for the rest
    start_over,        // the range was refused: ask again for the whole file
    already_complete,  // the .part already holds the whole file
    segments,          // fetch the file over several connections (plan_)
    expired,           // the address expired: ask for a fresh one
    fail,              // stop with `reason`
};

// Words for a transfer that gave no usable response.
std::string failure_words(const StreamOutcome& outcome) {
    switch (outcome.failure) {
        case RequestFailure::not_requestable:
            return "not an http or https address";
        case RequestFailure::insecure_redirect:
            return "a redirect from https to http, not followed";
        case RequestFailure::name_not_resolved:
            return "cannot resolve the host name: " + outcome.detail;
        case RequestFailure::cannot_connect:
            return "cannot connect: " + outcome.detail;
        case RequestFailure::tls_failure:
            return "TLS failed: " + outcome.detail;
        case RequestFailure::timed_out:
            return "timed out: " + outcome.detail;
        case RequestFailure::too_many_redirects:
            return "too many redirects";
        case RequestFailure::refused_address:
            return "not a public address";
        case RequestFailure::none:
        case RequestFailure::transfer_failed:
            break;
    }
    return outcome.detail;
}

// The .part of a segmented fetch.
class PartStore : public SegmentStore {
public:
    explicit PartStore(PartFile& part) : part_(part) {}
    bool write_at(uint64_t offset, std::string_view bytes) override {
        return part_.write_at(offset, bytes);
    }
    void keep_plan(const SegmentPlan& plan) override { part_.keep_segment_plan(plan.text()); }
    [[nodiscard]] std::string problem() const override {
        return "cannot write " + part_.part_name() + ": " + part_.error().message();
    }

private:
    PartFile& part_;
};

class Download : public TransferSink {
public:
    Download(const DownloadRequest& request, const OpenFolder& folder)
        : request_(request),
          folder_(folder),
          address_(request.address),
          header_lines_(request.header_lines) {}

    DownloadOutcome run();

    bool accept_head(const TransferHead& head) override;
    bool accept_body(std::string_view bytes) override;
    void progressed(uint64_t body_bytes) override;

private:
    Next decide(const TransferHead& head);
    Next decide_on_range(const TransferHead& head, const ResponseHead& fields);
    bool claim_part(const TransferHead& head, const ResponseHead& fields);
    Next write_failed();
    std::optional<SegmentPlan> segment_plan(const ResponseHead& fields) const;
    std::optional<DownloadOutcome> fetch_in_segments();
    std::optional<DownloadOutcome> take_fresh_address(int32_t status);
    [[nodiscard]] bool may_resolve_again() const {
        return request_.resolve_again && !resolved_again_;
    }
    DownloadOutcome finish(DownloadResult result);
    DownloadOutcome failed(std::string reason);
    DownloadOutcome completed();
    [[nodiscard]] bool interrupted() const {
        return request_.interrupt && request_.interrupt->load(std::memory_order_relaxed);
    }

    const DownloadRequest& request_;
    const OpenFolder& folder_;
    Clock::time_point start_ = Clock::now();
    std::string address_;  // the direct address, or the fresh one that replaced it
    std::vector<std::string> header_lines_;
    bool resolved_again_ = false;
    int32_t expired_status_ = 0;
    bool one_stream_ = false;    // the server ignores ranges: no segments
    bool started_over_ = false;  // the file changed during a segmented fetch once already
    std::optional<SegmentPlan> plan_;
    std::string file_url_;  // where the file answered, its redirects followed

    // The request in flight.
    std::optional<ByteRange> range_;
    std::string if_range_;
    std::string validator_;  // of the file being fetched
    Next next_ = Next::fail;
    std::string reason_;

    std::optional<PartFile> part_;
    std::optional<uint64_t> expected_total_;
    uint64_t resumed_from_ = 0;
    bool started_ = false;
};

bool Download::accept_head(const TransferHead& head) {
    next_ = decide(head);
    if (next_ == Next::write && !started_) {
        started_ = true;
        if (request_.observer) {
            request_.observer->started(part_->name(), resumed_from_, expected_total_);
        }
    }
    // Anything but the file's bytes ends this request here.
    return next_ == Next::write;
}

bool Download::accept_body(std::string_view bytes) {
    if (next_ != Next::write || !part_) {
        return false;
    }
    if (!part_->append(bytes)) {
        next_ = write_failed();
        return false;
    }
    return true;
}

void Download::progressed(uint64_t) {
    if (started_ && request_.observer) {
        request_.observer->progressed(part_->size(), expected_total_);
    }
}

Next Download::write_failed() {
    reason_ = "cannot write " + part_->part_name() + ": " + part_->error().message();
    return Next::fail;
}

bool Download::claim_part(const TransferHead& head, const ResponseHead& fields) {
    std::optional<std::string> name;
    if (fields.content_disposition) {
        name = name_from_content_disposition(*fields.content_disposition);
    }
    if (!name) {
        name = name_from_address(head.url);
    }
    const std::string safe = file_names_follow_windows_rules()
                                 ? windows_file_name(safe_file_name(*name))
                                 : safe_file_name(*name);
    std::error_code error;
    std::optional<PartFile> claimed =
        PartFile::claim(folder_, safe, request_.overwrite, fields.validator(), error);
    if (!claimed) {
        reason_ = "cannot create a file for " + safe + " in " + utf8_from_path(request_.directory) +
                  ": " + error.message();
        return false;
    }
    part_.emplace(std::move(*claimed));
    return true;
}

Next Download::decide(const TransferHead& head) {
    const ResponseHead fields = read_response_head(head.status, head.header_block);
    if (is_expired_status(head.status) && may_resolve_again()) {
        expired_status_ = head.status;
        return Next::expired;
    }
    if (range_) {
        return decide_on_range(head, fields);
    }
    if (head.status != 200) {
        reason_ = "HTTP status " + std::to_string(head.status);
        return Next::fail;
    }
    if (!part_ && !claim_part(head, fields)) {
        return Next::fail;
    }
    const std::string validator = fields.validator();
    validator_ = validator;
    // A .part claimed for one address holds another file's bytes when a fresh address answers
    // with another version.
    if (part_->validator() != validator && !part_->start_over(validator)) {
        return write_failed();
    }
    if ((plan_ = segment_plan(fields))) {
        file_url_ = head.url;
        expected_total_ = fields.content_length;
        return Next::segments;
    }
    // A .part holds bytes only when it was claimed as this very file's.
    if (part_->size() > 0) {
        // One written over several connections has holes: only its plan tells what it holds.
        const bool resumable = part_->segment_plan().empty() && fields.accepts_ranges &&
                               !validator.empty() &&
                               (!fields.content_length || part_->size() <= *fields.content_length);
        if (resumable) {
            return Next::resume;
        }
        if (!part_->start_over(validator)) {
            return write_failed();
        }
    }
    expected_total_ = fields.content_length;
    resumed_from_ = 0;
    return Next::write;
}

// Several connections for a big file whose server serves ranges and names its version, or
// whatever size for a .part of this file that several connections began.
std::optional<SegmentPlan> Download::segment_plan(const ResponseHead& fields) const {
    if (one_stream_ || !fields.accepts_ranges || validator_.empty() || !fields.content_length) {
        return std::nullopt;
    }
    const uint64_t total = *fields.content_length;
    if (!part_->segment_plan().empty()) {
        return SegmentPlan::from_text(part_->segment_plan(), total);
    }
    if (request_.connections < 2 || total < segmented_min_bytes || part_->size() > total) {
        return std::nullopt;
    }
    // A .part written from its start holds the file's first bytes.
    return SegmentPlan::split(total, request_.connections, min_segment_bytes, part_->size());
}

std::optional<DownloadOutcome> Download::fetch_in_segments() {
    if (!part_->keep_segment_plan(plan_->text())) {
        // Without the plan in its note the .part could not be resumed: one stream instead.
        one_stream_ = true;
        if (!part_->start_over(validator_)) {
            return failed("cannot write " + part_->part_name() + ": " + part_->error().message());
        }
        return std::nullopt;
    }
    resumed_from_ = plan_->done_bytes();
    if (!started_) {
        started_ = true;
        if (request_.observer) {
            request_.observer->started(part_->name(), resumed_from_, expected_total_);
        }
    }
    SegmentedFetch fetch;
    fetch.request.url = file_url_;
    fetch.request.header_lines = header_lines_;
    apply_request_settings(fetch.request, request_.settings);
    fetch.validator = validator_;
    fetch.connections = std::max<size_t>(request_.connections, 1);
    fetch.min_segment_bytes = min_segment_bytes;
    fetch.interrupt = request_.interrupt;
    fetch.progressed = [this](uint64_t done) {
        if (request_.observer) {
            request_.observer->progressed(done, expected_total_);
        }
    };
    PartStore store(*part_);
    const SegmentedResult result = fetch_segments(fetch, *plan_, store);
    switch (result.end) {
        case SegmentedEnd::complete:
            return completed();
        case SegmentedEnd::interrupted:
            return finish(DownloadResult::interrupted);
        case SegmentedEnd::changed:
            // Once: the bytes of the old version go, and the new one is fetched from its start.
            if (started_over_) {
                return failed(result.reason);
            }
            started_over_ = true;
            break;
        case SegmentedEnd::ranges_ignored:
            one_stream_ = true;
            break;
        case SegmentedEnd::expired:
            if (!may_resolve_again()) {
                return failed(result.reason);
            }
            return take_fresh_address(result.status);
        case SegmentedEnd::failed:
            return failed(result.reason);
    }
    plan_.reset();
    if (!part_->start_over(validator_)) {
        return failed("cannot write " + part_->part_name() + ": " + part_->error().message());
    }
    return std::nullopt;
}

// Asks the front end for a fresh direct address; the next request goes there from the start,
// and its answer decides again what the .part is good for.
std::optional<DownloadOutcome> Download::take_fresh_address(int32_t status) {
    resolved_again_ = true;
    std::optional<DirectAddress> fresh = request_.resolve_again(status);
    if (!fresh) {
        return failed("HTTP status " + std::to_string(status));
    }
    for (const std::string& line : fresh->header_lines) {
        if (has_line_break_or_nul(line)) {
            return failed("a request header line holds a line break");
        }
    }
    address_ = std::move(fresh->address);
    header_lines_ = std::move(fresh->header_lines);
    range_.reset();
    if_range_.clear();
    plan_.reset();
    return std::nullopt;
}

Next Download::decide_on_range(const TransferHead& head, const ResponseHead& fields) {
    if (head.status == 206) {
        if (!head.serves_range(*range_)) {
            reason_ = "the server answered another range than the one asked for";
            return Next::fail;
        }
        expected_total_ = parse_content_range(*head.header("Content-Range"))->total;
        resumed_from_ = part_->size();
        return Next::write;
    }
    if (head.status == 200) {
        // The file changed (If-Range) or the server ignored the range: the whole file comes.
        validator_ = fields.validator();
        if (!part_->start_over(validator_)) {
            return write_failed();
        }
        expected_total_ = fields.content_length;
        resumed_from_ = 0;
        return Next::write;
    }
    if (head.status == 416) {
        const std::optional<ContentRange> range =
            fields.content_range ? parse_content_range(*fields.content_range) : std::nullopt;
        if (range && range->total == part_->size()) {
            expected_total_ = range->total;
            resumed_from_ = part_->size();
            return Next::already_complete;
        }
        return Next::start_over;
    }
    reason_ = "HTTP status " + std::to_string(head.status);
    return Next::fail;
}

DownloadOutcome Download::finish(DownloadResult result) {
    DownloadOutcome outcome;
    outcome.result = result;
    outcome.resumed_from = resumed_from_;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    if (part_) {
        if (result != DownloadResult::complete) {
            part_->leave();
        }
        outcome.name = part_->name();
        outcome.size = part_->size();
        const bool kept = result == DownloadResult::complete || part_->size() > 0;
        if (kept) {
            outcome.file = request_.directory / path_from_utf8(result == DownloadResult::complete
                                                                   ? part_->name()
                                                                   : part_->part_name());
        }
    }
    return outcome;
}

DownloadOutcome Download::failed(std::string reason) {
    if (interrupted()) {
        return finish(DownloadResult::interrupted);
    }
    DownloadOutcome outcome = finish(DownloadResult::failed);
    outcome.reason = std::move(reason);
    return outcome;
}

DownloadOutcome Download::completed() {
    std::error_code error;
    if (!part_->complete(request_.overwrite, error)) {
        return failed("cannot rename " + part_->part_name() + ": " + error.message());
    }
    return finish(DownloadResult::complete);
}

DownloadOutcome Download::run() {
    for (const std::string& line : request_.header_lines) {
        if (has_line_break_or_nul(line)) {
            return failed("a request header line holds a line break");
        }
    }
    CurlSession session;
    for (int requests = 0; requests < max_requests; ++requests) {
        TransferRequest transfer;
        transfer.url = address_;
        transfer.header_lines = header_lines_;
        apply_request_settings(transfer, request_.settings);
        transfer.range = range_;
        transfer.if_range = if_range_;
        transfer.interrupt = request_.interrupt;
        next_ = Next::fail;
        const StreamOutcome outcome = session.stream(transfer, *this);
        switch (outcome.end) {
            case StreamEnd::interrupted:
                return finish(DownloadResult::interrupted);
            case StreamEnd::failed: {
                if (!outcome.head_seen || next_ != Next::write) {
                    return failed(failure_words(outcome));
                }
                const uint64_t have = part_ ? part_->size() : 0;
                std::string reason = outcome.failure == RequestFailure::timed_out
                                         ? "the transfer stalled after " + size_text(have)
                                         : "connection cut after " + size_text(have);
                if (expected_total_) {
                    reason += " of " + std::to_string(*expected_total_);
                }
                return failed(reason);
            }
            case StreamEnd::complete:
            case StreamEnd::refused:
                break;
        }
        switch (next_) {
            case Next::write:
                if (expected_total_ && part_->size() != *expected_total_) {
                    return failed("size mismatch: " + size_text(part_->size()) +
                                  " arrived, the server announced " +
                                  std::to_string(*expected_total_));
                }
                return completed();
            case Next::already_complete:
                return completed();
            case Next::segments:
                if (std::optional<DownloadOutcome> ended = fetch_in_segments()) {
                    return std::move(*ended);
                }
                break;
            case Next::expired:
                if (std::optional<DownloadOutcome> ended = take_fresh_address(expired_status_)) {
                    return std::move(*ended);
                }
                break;
            case Next::resume:
                range_ = ByteRange{part_->size(), std::nullopt};
                if_range_ = validator_;
                break;
            case Next::start_over:
                range_.reset();
                if_range_.clear();
                if (!part_->start_over(validator_)) {
                    return failed("cannot write " + part_->part_name() + ": " +
                                  part_->error().message());
                }
                break;
            case Next::fail:
                return failed(reason_);
        }
    }
    return failed("too many requests for one file");
}

}  // namespace

DownloadOutcome download_file(const DownloadRequest& request) {
    std::error_code error;
    const std::optional<OpenFolder> folder = OpenFolder::open(request.directory, error);
    if (!folder) {
        DownloadOutcome outcome;
        outcome.reason =
            "cannot open the folder " + utf8_from_path(request.directory) + ": " + error.message();
        return outcome;
    }
    Download download(request, *folder);
    return download.run();
}

}  // namespace vintrel
