/*
 * Answers HTTPS requests on its own loopback server as a file-sharing service would, one step at a
 * time: a share page names a frame page, the frame page's script holds the values of a POST form,
 * the POST to /ajaxm.php answers JSON naming an origin and a token, a /file/ address redirects to
 * a direct download, and registered or fixed files answer the download. answer() copies the
 * override under mutex_, lets it answer first, else builds own_answer() and copies and runs the
 * adjustment on that result. Each page builder and setter takes mutex_ for itself, so the mode,
 * fault and file settings can change while connections are served. with_fault() then rewrites only
 * the reply of the step its fault names.
 */
#include "ServiceStandIn.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <thread>

namespace vintrel {

namespace {

// The body compressed with zlib: gzip framing, or the zlib framing that "deflate" names.
std::string compressed(const std::string& body, bool gzip) {
    // windowBits 31 (15 plus 16) asks zlib for a gzip wrapper, 15 for the zlib wrapper; if set-up
    // fails the body goes back uncompressed. The output is sized by deflateBound so one Z_FINISH
    // call completes.
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return body;
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The reply's stream sent whole up to the middle of its body, then the connection closes: the
// Content-Length line promises more than arrives.
LoopbackReply cut_in_body(const LoopbackReply& reply) {
    // The head always says "OK" and announces the full length while half the body follows: a
    // 100-byte body gives "Content-Length: 100" and 50 bytes. As a raw reply it is never kept
    // open.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\n";
    for (const std::string& line : reply.header_lines) {
        head += line + "\r\n";
    }
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    LoopbackReply cut;
    cut.raw = head + reply.body.substr(0, reply.body.size() / 2);
    return cut;
}

LoopbackReply dropped_before_answer() {
    LoopbackReply reply;
    // A cut at 0 stops the writer before the first byte, and serve drops the connection without an
    // orderly finish.
    reply.close_after_bytes = 0;
    return reply;
}

// Only the body and a header change; send_reply's framing length then counts the compressed bytes.
LoopbackReply encoded(LoopbackReply reply, bool gzip) {
    reply.body = compressed(reply.body, gzip);
    reply.header_lines.push_back(gzip ? "Content-Encoding: gzip" : "Content-Encoding: deflate");
    return reply;
}

constexpr const char* share_path = "/s/vintrel-sample";
constexpr const char* frame_path = "/fn?vintrel-sample-frame";
constexpr const char* file_token = "?vt=sample-token";
constexpr const char* direct_path = "/download/%E6%A0%B7%E6%9C%AC.bin?sign=demo";

LoopbackReply html(std::string body) {
    LoopbackReply reply;
    reply.header_lines = {"Content-Type: text/html; charset=utf-8"};
    reply.body = std::move(body);
    return reply;
}

// The sample's share address, with or without a query ("?pwd=..." and the like).
bool is_sample_share(const std::string& target) {
    // The query is ignored: "/s/vintrel-sample?pwd=x" matches, "/s/vintrel-sample/" does not.
    const std::string path = target.substr(0, target.find('?'));
    return path == share_path;
}

// The service answers a share address it does not know with an ordinary page that names no
// download frame, as it does for a file whose sharing was cancelled.
LoopbackReply cancelled_share_page() {
    // Names no iframe, so a client has no frame page to follow.
    return html(
        "<html><head><title>文件取消分享了</title></head><body>"
        "<div class=\"off\">来晚啦...文件取消分享了</div></body></html>");
}

LoopbackReply not_found() {
    LoopbackReply reply = html("<html><body>404</body></html>");
    reply.status = 404;
    return reply;
}

struct RequestedRange {
    uint64_t first = 0;
    std::optional<uint64_t> last;  // none: to the end
};

// The bytes "bytes=N-" or "bytes=N-M" asks for; nullopt for any other form (several ranges,
// a suffix, an end before the start), which is then answered in full as a server may.
std::optional<RequestedRange> requested_range(const std::string& range) {
    // Accepted: "bytes=100-" (to the end) and "bytes=100-199"; rejected: "bytes=-500", since
    // from_chars needs a digit first, "bytes=5-3", and anything with a comma.
    constexpr std::string_view unit = "bytes=";
    if (!range.starts_with(unit) || range.find(',') != std::string::npos) {
        return std::nullopt;
    }
    const char* first = range.data() + unit.size();
    const char* last = range.data() + range.size();
    RequestedRange asked;
    const auto [dash, error] = std::from_chars(first, last, asked.first);
    if (error != std::errc() || dash == last || *dash != '-') {
        return std::nullopt;
    }
    if (dash + 1 != last) {
        uint64_t end_byte = 0;
        const auto [end, end_error] = std::from_chars(dash + 1, last, end_byte);
        // end != last rejects trailing text such as "bytes=0-9x".
        if (end_error != std::errc() || end != last || end_byte < asked.first) {
            return std::nullopt;
        }
        asked.last = end_byte;
    }
    return asked;
}

std::string path_of(const std::string& target) {
    return target.substr(0, target.find('?'));
}

}  // namespace

// TLS transport with the handler going to answer(); keeping connections lets every reply framed by
// its length leave the connection open for the next request.
ServiceStandIn::ServiceStandIn(uint16_t port)
    : direct_path_(direct_path),
      server_([this](const LoopbackRequest& request) { return answer(request); },
              LoopbackServer::Transport::tls, port) {
    server_.keep_connections(true);
}

void ServiceStandIn::serve_file(const std::string& path, ServedFile file) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(file);
}

void ServiceStandIn::set_direct_path(std::string path_and_query) {
    std::lock_guard lock(mutex_);
    direct_path_ = std::move(path_and_query);
}

// Uses the fixed direct_path constant, not a path given to set_direct_path.
std::string ServiceStandIn::direct_file_path() {
    return path_of(direct_path);
}

// Files are looked up by path without query and answer only GET and HEAD; an expired address is
// refused before any redirect, refusal or body is chosen.
std::optional<LoopbackReply> ServiceStandIn::served_file(const LoopbackRequest& request) const {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(path_of(request.target));
    if (found == files_.end() || (request.method != "GET" && request.method != "HEAD")) {
        return std::nullopt;
    }
    const ServedFile& file = found->second;
    if (is_expired(request.target)) {
        LoopbackReply gone = html("<html><body>link expired</body></html>");
        gone.status = expired_status_;
        return gone;
    }
    LoopbackReply reply;
    // Trickling and pacing are set before the branches, so redirects and refusals come slowly too.
    reply.trickle_bytes = file.trickle_bytes;
    reply.trickle_delay = file.trickle_delay;
    reply.bytes_per_second = file.bytes_per_second;
    if (file.redirect_to) {
        reply.status = 302;
        reply.header_lines = {"Location: " + *file.redirect_to};
        return reply;
    }
    if (file.status != 200) {
        reply = html("<html><body>refused</body></html>");
        reply.status = file.status;
        return reply;
    }
    reply.header_lines = {"Content-Type: application/octet-stream"};
    if (file.ranges) {
        reply.header_lines.emplace_back("Accept-Ranges: bytes");
    }
    if (!file.etag.empty()) {
        reply.header_lines.push_back("ETag: " + file.etag);
    }
    if (!file.last_modified.empty()) {
        reply.header_lines.push_back("Last-Modified: " + file.last_modified);
    }
    reply.header_lines.insert(reply.header_lines.end(), file.header_lines.begin(),
                              file.header_lines.end());
    // The body is size generated bytes rather than stored ones.
    reply.generated_body_bytes = file.size;
    reply.close_after_body_bytes = file.cut_after_body_bytes;

    const std::optional<std::string> range = request.header("Range");
    const std::optional<RequestedRange> asked = range ? requested_range(*range) : std::nullopt;
    // A Range is honoured only for a file that offers ranges and in a form requested_range parses;
    // otherwise the whole file comes with status 200.
    if (!file.ranges || !asked) {
        return reply;
    }
    // A validator that no longer matches gets the whole file, as If-Range asks.
    if (const std::optional<std::string> if_range = request.header("If-Range")) {
        // The validator must equal the ETag or the Last-Modified text exactly; no date comparison
        // is made.
        if (*if_range != file.etag && *if_range != file.last_modified) {
            return reply;
        }
    }
    const std::string total = std::to_string(file.size);
    if (asked->first >= file.size) {
        reply.status = 416;
        reply.generated_body_bytes = 0;
        reply.header_lines.push_back("Content-Range: bytes */" + total);
        return reply;
    }
    // The end is clipped to the last byte: size 1000 and "bytes=900-2000" give "bytes
    // 900-999/1000", offset 900 and 100 bytes.
    const uint64_t last_byte = std::min(asked->last.value_or(file.size - 1), file.size - 1);
    reply.status = 206;
    reply.header_lines.push_back("Content-Range: bytes " + std::to_string(asked->first) + "-" +
                                 std::to_string(last_byte) + "/" + total);
    reply.generated_body_offset = asked->first;
    reply.generated_body_bytes = last_byte + 1 - asked->first;
    // Halving keeps the Content-Range line, so the 900-999 range above sends 50 bytes with a
    // matching Content-Length.
    if (file.short_range) {
        reply.generated_body_bytes /= 2;
    }
    return reply;
}

void ServiceStandIn::expire_direct_addresses(int count, int status) {
    std::lock_guard lock(mutex_);
    expiring_count_ = count;
    expired_status_ = status;
}

// The first "n=" after the query that follows '?' or '&' decides: "?sign=demo&n=2" with a count of
// 3 is expired, while the "n=" inside "sign=" is skipped because 'g' precedes it. A number that
// fails to parse stays 0 and is not expired.
bool ServiceStandIn::is_expired(const std::string& target) const {
    const size_t query = target.find('?');
    if (expiring_count_ <= 0 || query == std::string::npos) {
        return false;
    }
    for (size_t at = target.find("n=", query); at != std::string::npos;
         at = target.find("n=", at + 1)) {
        if (target[at - 1] == '?' || target[at - 1] == '&') {
            int number = 0;
            std::from_chars(target.data() + at + 2, target.data() + target.size(), number);
            return number >= 1 && number <= expiring_count_;
        }
    }
    return false;
}

std::string ServiceStandIn::share_address() const {
    return origin() + share_path;
}

std::string ServiceStandIn::direct_address() const {
    return origin() + direct_path;
}

std::string ServiceStandIn::expected_form() {
    return "action=downprocess&file_id=20181&t=1533340800&k=5b6560f1";
}

void ServiceStandIn::set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

void ServiceStandIn::set_fault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

std::string ServiceStandIn::hostile_location() const {
    return origin() + "/download/\x1B[31m\x07\x7F\xC2\x9B\xFF\xCE\xC4 样本🙂.bin";
}

void ServiceStandIn::set_file_origin(std::string origin) {
    std::lock_guard lock(mutex_);
    file_origin_ = std::move(origin);
}

void ServiceStandIn::set_adjustment(Adjustment adjustment) {
    std::lock_guard lock(mutex_);
    adjustment_ = std::move(adjustment);
}

void ServiceStandIn::set_override(Override override_reply) {
    std::lock_guard lock(mutex_);
    override_ = std::move(override_reply);
}

// The override and mode are copied under the lock and the stall sleeps outside it, so other
// connections are answered meanwhile; an override that returns nullopt falls through to the
// ordinary answer.
LoopbackReply ServiceStandIn::answer(const LoopbackRequest& request) {
    Override override_reply;
    bool stalled = false;
    {
        std::lock_guard lock(mutex_);
        override_reply = override_;
        stalled = mode_ == Mode::stalled;
    }
    // Each connection has its own thread: the stall holds up this reply only.
    if (stalled)
        std::this_thread::sleep_for(stall_time);
    if (override_reply) {
        if (std::optional<LoopbackReply> reply = override_reply(request))
            return *reply;
    }
    LoopbackReply reply = own_answer(request);
    Adjustment adjustment;
    {
        std::lock_guard lock(mutex_);
        adjustment = adjustment_;
    }
    // The adjustment sees only replies built by own_answer, never override replies.
    if (adjustment)
        adjustment(request, reply);
    return reply;
}

// The protocol steps come first and pass through with_fault; registered files are checked before
// the fixed /download/ body, so a registered path there wins. The endpoint matches only the exact
// target, so a query makes it 404.
LoopbackReply ServiceStandIn::own_answer(const LoopbackRequest& request) {
    const std::string& target = request.target;
    if (request.method == "GET" && target.starts_with("/s/"))
        return with_fault(request, is_sample_share(target) ? share_page() : cancelled_share_page());
    if (request.method == "GET" && target.starts_with("/fn?"))
        return with_fault(request, frame_page());
    if (request.method == "POST" && target == "/ajaxm.php")
        return with_fault(request, endpoint_answer(request));
    if (request.method == "GET" && target.starts_with("/file/"))
        return with_fault(request, file_redirect());
    if (std::optional<LoopbackReply> file = served_file(request)) {
        return *file;
    }
    if (request.method == "GET" && target.starts_with("/download/")) {
        LoopbackReply reply;
        reply.header_lines = {"Content-Type: application/octet-stream"};
        reply.body = "vintrel sample file\n";
        return reply;
    }
    return not_found();
}

// Two frames: the first points at frame_path, the second at another /fn? address, which own_answer
// answers with the same frame page.
LoopbackReply ServiceStandIn::share_page() const {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::no_frame) {
        return cancelled_share_page();
    }
    return html(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>样本.bin - 分享</title>"
        "</head>\n<body>\n<div class=\"d\">样本.bin</div>\n"
        "<iframe class=\"ifr2\" name=\"1533340800\" src=\"" +
        std::string(frame_path) +
        "\" frameborder=\"0\" scrolling=\"no\"></iframe>\n"
        "<iframe class=\"ifr2\" name=\"second\" src=\"/fn?not-this-one\"></iframe>\n"
        "</body></html>\n");
}

// The script's four quoted values are the same values that expected_form() joins into the POST
// body.
LoopbackReply ServiceStandIn::frame_page() const {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::frame_without_values) {
        return html("<html><body><script>var nothing;</script></body></html>");
    }
    return html(
        "<html><head><script type=\"text/javascript\">\n"
        "var ajaxdata = 'downprocess';\n"
        "var fid = '20181';\n"
        "var ts = '1533340800';\n"
        "var sg = '5b6560f1';\n"
        "function down_p(){ $.ajax({ type : 'post', url : '/ajaxm.php' }); }\n"
        "</script></head><body>下载</body></html>\n");
}

// The fault modes answer before the form is checked; otherwise the body must equal expected_form()
// byte for byte.
LoopbackReply ServiceStandIn::endpoint_answer(const LoopbackRequest& request) const {
    std::lock_guard lock(mutex_);
    LoopbackReply reply;
    reply.header_lines = {"Content-Type: text/json; charset=utf-8"};
    switch (mode_) {
        case Mode::answer_not_json:
            reply.body = "<html><body>502 Bad Gateway</body></html>";
            return reply;
        case Mode::answer_never_ends:
            reply.body = "(function(){while(true){}})()";
            return reply;
        case Mode::answer_foreign_scheme:
            reply.body = R"({"zt":1,"dom":"file:///etc","url":"passwd","inf":0})";
            return reply;
        default:
            break;
    }
    if (request.body != expected_form()) {
        reply.body = R"({"zt":0,"inf":"sign error"})";
        return reply;
    }
    // dom is the set file origin, or this server's own origin when none was set.
    const std::string dom = file_origin_.empty() ? server_.origin() : file_origin_;
    reply.body = "{\"zt\":1,\"dom\":\"" + dom + "\",\"url\":\"" + file_token + "\",\"inf\":0}";
    return reply;
}

// With expiry on, each redirect appends the next number of handed_out_, which
// expire_direct_addresses does not reset: after expire_direct_addresses(2, ...) on a fresh
// instance the first two addresses (n=1, n=2) are refused and n=3 is served.
LoopbackReply ServiceStandIn::file_redirect() const {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::no_location)
        return html("<html><body>expired</body></html>");
    LoopbackReply reply;
    reply.status = 302;
    std::string location = server_.origin() + direct_path_;
    if (expiring_count_ > 0) {
        location += (direct_path_.find('?') == std::string::npos ? "?n=" : "&n=") +
                    std::to_string(++handed_out_);
    }
    // The variants change only the header lines; the status stays 302.
    switch (mode_) {
        case Mode::lower_case_location:
            reply.header_lines = {"location: " + location};
            break;
        case Mode::content_location_first:
            reply.header_lines = {"Content-Location: /file/elsewhere", "Location: " + location};
            break;
        default:
            reply.header_lines = {"Server: vintrel-standin", "Location: " + location};
            break;
    }
    return reply;
}

LoopbackReply ServiceStandIn::with_fault(const LoopbackRequest& request,
                                         LoopbackReply reply) const {
    Fault fault = Fault::none;
    {
        std::lock_guard lock(mutex_);
        fault = fault_;
    }
    // The flags come from the target, so each fault alters only the step it names and every other
    // reply passes through unchanged.
    const std::string& target = request.target;
    const bool share = target.starts_with("/s/");
    const bool frame = target.starts_with("/fn?");
    const bool endpoint = target == "/ajaxm.php";
    const bool file = target.starts_with("/file/");
    switch (fault) {
        case Fault::none:
            break;
        case Fault::share_page_cut:
            return share ? cut_in_body(reply) : reply;
        case Fault::share_page_reset:
            return share ? dropped_before_answer() : reply;
        case Fault::share_page_gzip:
            return share ? encoded(std::move(reply), true) : reply;
        case Fault::frame_page_cut:
            return frame ? cut_in_body(reply) : reply;
        case Fault::frame_page_pause:
            if (frame) {
                // Every 256-byte piece of the stream, head included, waits 10 ms first, so a
                // 600-byte stream pauses three times.
                reply.trickle_bytes = 256;
                reply.trickle_delay = std::chrono::milliseconds(10);
            }
            return reply;
        case Fault::answer_cut:
            return endpoint ? cut_in_body(reply) : reply;
        case Fault::answer_reset:
            return endpoint ? dropped_before_answer() : reply;
        case Fault::answer_deflate:
            return endpoint ? encoded(std::move(reply), false) : reply;
        case Fault::answer_bad_json:
            if (endpoint) {
                // The halved body is what Content-Length counts, so the framing is whole and only
                // the JSON is cut off.
                reply.body = reply.body.substr(0, reply.body.size() / 2);
            }
            return reply;
        case Fault::answer_lacks_url:
            if (endpoint) {
                // The answer keeps zt and dom but drops the url field.
                reply.body = R"({"zt":1,"dom":")" + server_.origin() + R"(","inf":0})";
            }
            return reply;
        case Fault::answer_status_500:
            if (endpoint) {
                reply = html("<html><body>500 Internal Server Error</body></html>");
                reply.status = 500;
            }
            return reply;
        case Fault::location_hostile:
            if (file) {
                reply.header_lines = {"Location: " + hostile_location()};
            }
            return reply;
        case Fault::location_empty:
            if (file) {
                // header() trims the empty value, so a client sees a Location of "".
                reply.header_lines = {"Location:"};
            }
            return reply;
        case Fault::location_missing:
            return file ? html("<html><body>expired</body></html>") : reply;
    }
    return reply;
}

}  // namespace vintrel
