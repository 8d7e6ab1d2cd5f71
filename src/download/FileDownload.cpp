// One download: requests on a libcurl easy handle of its own, redirects followed here (so that
// https never leads to http), the body streamed into NAME.part, a resume by Range and If-Range
// when a .part is waiting and the server serves ranges.
#include "vintrel/download/FileDownload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "DownloadAddress.h"
#include "PartFile.h"
#include "ResponseHead.h"
#include "vintrel/download/FileName.h"
#include "vintrel/download/Utf8Path.h"
#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int max_redirects = 10;
constexpr long connect_timeout_ms = 60000;
// A transfer that moves less than a byte a second for this long has stalled.
constexpr long stall_seconds = 60;
// libcurl's receive buffer: big enough that a plain connection is read in few calls.
constexpr long receive_buffer_bytes = 256 * 1024;
// Requests of one download: redirects, plus the restart for a resume or after a 416.
constexpr int max_requests = max_redirects + 3;

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string size_text(uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// What the last response asked for once its header block was read.
enum class Next {
    write,             // its body is the file's (next) bytes
    redirect,          // go to its Location
    resume,            // a .part is waiting and the server serves ranges: ask again with Range
    start_over,        // the range was refused: ask again for the whole file
    already_complete,  // the .part already holds the whole file
    fail,              // stop with `reason`
};

class Download {
public:
    explicit Download(const DownloadRequest& request)
        : request_(request), folder_(path_utf8(request.directory)) {}

    DownloadOutcome run();

private:
    static size_t on_header(char* data, size_t size, size_t count, void* context);
    static size_t on_body(char* data, size_t size, size_t count, void* context);
    static int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    bool perform(CURL* curl, const std::string& url);
    Next decide();
    Next decide_on_range();
    bool open_part();
    DownloadOutcome finish(DownloadResult result);
    DownloadOutcome failed(std::string reason);
    [[nodiscard]] bool interrupted() const {
        return request_.interrupt && request_.interrupt->load(std::memory_order_relaxed);
    }

    const DownloadRequest& request_;
    OutputFolder folder_;
    Clock::time_point start_ = Clock::now();

    // The request in flight.
    std::string url_;
    std::optional<uint64_t> range_from_;
    std::string if_range_;
    ResponseHead head_;
    bool head_seen_ = false;
    Next next_ = Next::fail;
    std::string reason_;

    std::optional<PartFile> part_;
    std::optional<uint64_t> expected_total_;
    uint64_t resumed_from_ = 0;
    bool started_ = false;
};

size_t Download::on_header(char* data, size_t size, size_t count, void* context) {
    auto& download = *static_cast<Download*>(context);
    const size_t length = size * count;
    // Trailer lines after a chunked body change nothing.
    if (download.head_seen_) {
        return length;
    }
    const std::string_view line = trim_blanks(std::string_view(data, length));
    if (!line.empty()) {
        read_header_line(download.head_, line);
        return length;
    }
    // The end of a header block: an interim response (1xx) is followed by the real one.
    if (download.head_.status >= 100 && download.head_.status < 200) {
        return length;
    }
    download.head_seen_ = true;
    download.next_ = download.decide();
    if (download.next_ == Next::write && !download.started_) {
        download.started_ = true;
        if (download.request_.observer) {
            download.request_.observer->started(download.part_->name(), download.resumed_from_,
                                                download.expected_total_);
        }
    }
    // Anything but the file's bytes ends this request here.
    return download.next_ == Next::write ? length : 0;
}

size_t Download::on_body(char* data, size_t size, size_t count, void* context) {
    auto& download = *static_cast<Download*>(context);
    const size_t length = size * count;
    if (download.next_ != Next::write || !download.part_) {
        return 0;
    }
    if (!download.part_->append(data, length)) {
        download.next_ = Next::fail;
        download.reason_ = "cannot write " + download.part_->part_name() + ": " +
                           std::strerror(download.part_->error());
        return 0;
    }
    return length;
}

int Download::on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& download = *static_cast<Download*>(context);
    if (download.interrupted()) {
        return 1;
    }
    if (download.started_ && download.request_.observer) {
        download.request_.observer->progressed(download.part_->size(), download.expected_total_);
    }
    return 0;
}

bool Download::open_part() {
    std::optional<std::string> name;
    if (head_.content_disposition) {
        name = name_from_content_disposition(*head_.content_disposition);
    }
    if (!name) {
        name = name_from_address(url_);
    }
    int error = 0;
    std::optional<PartFile> claimed =
        PartFile::claim(folder_, safe_file_name(*name), request_.overwrite, error);
    if (claimed) {
        part_.emplace(std::move(*claimed));
    } else {
        reason_ = "cannot create a file for " + safe_file_name(*name) + " in " +
                  path_utf8(request_.directory) + ": " + std::strerror(error);
        return false;
    }
    return true;
}

Next Download::decide() {
    const long status = head_.status;
    if (status >= 300 && status < 400 && head_.location) {
        return Next::redirect;
    }
    if (range_from_) {
        return decide_on_range();
    }
    if (status != 200) {
        reason_ = "HTTP status " + std::to_string(status);
        return Next::fail;
    }
    if (!part_ && !open_part()) {
        return Next::fail;
    }
    const std::string validator = head_.validator();
    if (part_->size() > 0) {
        const std::optional<std::string> stored = part_->stored_validator();
        const bool resumable = head_.accepts_ranges && !validator.empty() &&
                               (!stored || *stored == validator) &&
                               (!head_.content_length || part_->size() <= *head_.content_length);
        if (resumable) {
            return Next::resume;
        }
        if (!part_->truncate()) {
            reason_ = "cannot write " + part_->part_name() + ": " + std::strerror(part_->error());
            return Next::fail;
        }
    }
    part_->store_validator(validator);
    expected_total_ = head_.content_length;
    resumed_from_ = 0;
    return Next::write;
}

Next Download::decide_on_range() {
    const long status = head_.status;
    if (status == 206) {
        const std::optional<ContentRange> range =
            head_.content_range ? parse_content_range(*head_.content_range) : std::nullopt;
        if (!range || range->first != part_->size()) {
            reason_ = "the server answered another range than the one asked for";
            return Next::fail;
        }
        expected_total_ = range->total;
        resumed_from_ = part_->size();
        return Next::write;
    }
    if (status == 200) {
        // The file changed (If-Range) or the server ignored the range: the whole file comes.
        if (!part_->truncate()) {
            reason_ = "cannot write " + part_->part_name() + ": " + std::strerror(part_->error());
            return Next::fail;
        }
        part_->store_validator(head_.validator());
        expected_total_ = head_.content_length;
        resumed_from_ = 0;
        return Next::write;
    }
    if (status == 416) {
        const std::optional<ContentRange> range =
            head_.content_range ? parse_content_range(*head_.content_range) : std::nullopt;
        if (range && range->total == part_->size()) {
            expected_total_ = range->total;
            resumed_from_ = part_->size();
            return Next::already_complete;
        }
        return Next::start_over;
    }
    reason_ = "HTTP status " + std::to_string(status);
    return Next::fail;
}

bool Download::perform(CURL* curl, const std::string& url) {
    url_ = url;
    head_ = ResponseHead{};
    head_seen_ = false;
    next_ = Next::fail;

    curl_slist* list = nullptr;
    bool complete = true;
    auto append = [&](const std::string& line) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        complete &= longer != nullptr;
        list = longer ? longer : list;
    };
    for (const std::string& line : request_.header_lines) {
        // This download asks for its own ranges.
        if (!starts_with_ignoring_case(line, "Range:") &&
            !starts_with_ignoring_case(line, "If-Range:")) {
            append(line);
        }
    }
    if (range_from_) {
        append("Range: bytes=" + std::to_string(*range_from_) + "-");
        if (!if_range_.empty()) {
            append("If-Range: " + if_range_);
        }
    }
    // Keeps libcurl from adding lines the caller did not ask for.
    append("Expect:");
    const std::unique_ptr<curl_slist, ListFree> headers(list);
    if (!complete) {
        reason_ = "out of memory";
        return false;
    }

    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_reset(curl);
    bool set = true;
    auto option = [&set, curl](CURLoption id, auto value) {
        set &= curl_easy_setopt(curl, id, value) == CURLE_OK;
    };
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_FOLLOWLOCATION, 0L);
    option(CURLOPT_HTTPGET, 1L);
    option(CURLOPT_NOSIGNAL, 1L);
    // Certificate errors do not stop a request, as everywhere in this system.
    option(CURLOPT_SSL_VERIFYPEER, 0L);
    option(CURLOPT_SSL_VERIFYHOST, 0L);
    option(CURLOPT_PROXY, "");
    option(CURLOPT_HTTPHEADER, headers.get());
    option(CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    option(CURLOPT_LOW_SPEED_LIMIT, 1L);
    option(CURLOPT_LOW_SPEED_TIME, stall_seconds);
    option(CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    option(CURLOPT_ERRORBUFFER, error_buffer);
    option(CURLOPT_HEADERFUNCTION, &Download::on_header);
    option(CURLOPT_HEADERDATA, this);
    option(CURLOPT_WRITEFUNCTION, &Download::on_body);
    option(CURLOPT_WRITEDATA, this);
    option(CURLOPT_XFERINFOFUNCTION, &Download::on_progress);
    option(CURLOPT_XFERINFODATA, this);
    option(CURLOPT_NOPROGRESS, 0L);
    if (!set) {
        reason_ = "cannot set up the transfer";
        return false;
    }

    const CURLcode result = curl_easy_perform(curl);
    // Nothing of this request's options may outlive the buffers they point into.
    curl_easy_reset(curl);
    if (result == CURLE_OK && head_seen_) {
        return true;
    }
    if (head_seen_ && next_ != Next::write) {
        // This download ended the request itself once the header block said enough.
        return next_ != Next::fail;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && interrupted()) {
        reason_ = "interrupted";
        return false;
    }
    if (!reason_.empty()) {
        return false;
    }
    if (!head_seen_) {
        reason_ = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
        return false;
    }
    const uint64_t have = part_ ? part_->size() : 0;
    if (result == CURLE_OPERATION_TIMEDOUT) {
        reason_ = "the transfer stalled after " + size_text(have);
    } else {
        reason_ = "connection cut after " + size_text(have);
    }
    if (expected_total_) {
        reason_ += " of " + std::to_string(*expected_total_);
    }
    return false;
}

DownloadOutcome Download::finish(DownloadResult result) {
    DownloadOutcome outcome;
    outcome.result = result;
    outcome.resumed_from = resumed_from_;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    if (part_) {
        if (result != DownloadResult::complete) {
            part_->remove_if_empty();
        }
        outcome.name = part_->name();
        outcome.size = part_->size();
        const bool kept = result == DownloadResult::complete || part_->size() > 0;
        if (kept) {
            outcome.file =
                request_.directory /
                utf8_path(result == DownloadResult::complete ? part_->name() : part_->part_name());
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

DownloadOutcome Download::run() {
    initialise_curl_once();
    if (!folder_.is_open()) {
        return failed("cannot open the folder " + path_utf8(request_.directory) + ": " +
                      std::strerror(folder_.error()));
    }
    std::optional<std::string> url = requestable_address(request_.address);
    if (!url) {
        return failed("not an http or https address");
    }
    for (const std::string& line : request_.header_lines) {
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return failed("a request header line holds a line break");
        }
    }
    const std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        return failed("cannot start libcurl");
    }

    int redirects = 0;
    for (int requests = 0; requests < max_requests; ++requests) {
        if (!perform(curl.get(), *url)) {
            return failed(reason_);
        }
        switch (next_) {
            case Next::write: {
                if (expected_total_ && part_->size() != *expected_total_) {
                    return failed("size mismatch: " + size_text(part_->size()) +
                                  " arrived, the server announced " +
                                  std::to_string(*expected_total_));
                }
                int error = 0;
                if (!part_->complete(request_.overwrite, error)) {
                    return failed("cannot rename " + part_->part_name() + ": " +
                                  std::strerror(error));
                }
                return finish(DownloadResult::complete);
            }
            case Next::already_complete: {
                int error = 0;
                if (!part_->complete(request_.overwrite, error)) {
                    return failed("cannot rename " + part_->part_name() + ": " +
                                  std::strerror(error));
                }
                return finish(DownloadResult::complete);
            }
            case Next::redirect: {
                if (++redirects > max_redirects) {
                    return failed("more than " + std::to_string(max_redirects) + " redirects");
                }
                const std::optional<std::string> target = redirect_target(*url, *head_.location);
                if (!target) {
                    return failed("a redirect to an address that is not http or https");
                }
                if (starts_with_ignoring_case(*url, "https://") &&
                    !starts_with_ignoring_case(*target, "https://")) {
                    return failed("a redirect from https to http, not followed");
                }
                url = target;
                break;
            }
            case Next::resume:
                range_from_ = part_->size();
                if_range_ = head_.validator();
                break;
            case Next::start_over:
                range_from_.reset();
                if_range_.clear();
                if (!part_->truncate()) {
                    return failed("cannot write " + part_->part_name() + ": " +
                                  std::strerror(part_->error()));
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
    Download download(request);
    return download.run();
}

}  // namespace vintrel
