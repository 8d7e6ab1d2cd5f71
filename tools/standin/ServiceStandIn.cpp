#include "ServiceStandIn.h"

namespace vintrel {

namespace {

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

LoopbackReply not_found() {
    LoopbackReply reply = html("<html><body>404</body></html>");
    reply.status = 404;
    return reply;
}

}  // namespace

ServiceStandIn::ServiceStandIn(uint16_t port)
    : server_([this](const LoopbackRequest& request) { return answer(request); },
              LoopbackServer::Transport::tls, port) {
    server_.keep_connections(true);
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

LoopbackReply ServiceStandIn::answer(const LoopbackRequest& request) {
    Override override_reply;
    {
        std::lock_guard lock(mutex_);
        override_reply = override_;
    }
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
    if (adjustment)
        adjustment(request, reply);
    return reply;
}

LoopbackReply ServiceStandIn::own_answer(const LoopbackRequest& request) {
    const std::string& target = request.target;
    if (request.method == "GET" && target.starts_with("/s/"))
        return share_page();
    if (request.method == "GET" && target.starts_with("/fn?"))
        return frame_page();
    if (request.method == "POST" && target == "/ajaxm.php")
        return endpoint_answer(request);
    if (request.method == "GET" && target.starts_with("/file/"))
        return file_redirect();
    if (request.method == "GET" && target.starts_with("/download/")) {
        LoopbackReply reply;
        reply.header_lines = {"Content-Type: application/octet-stream"};
        reply.body = "vintrel sample file\n";
        return reply;
    }
    return not_found();
}

LoopbackReply ServiceStandIn::share_page() const {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::no_frame) {
        return html(
            "<html><head><title>文件取消分享了</title></head><body>"
            "<div class=\"off\">来晚啦...文件取消分享了</div></body></html>");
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
    const std::string dom = file_origin_.empty() ? server_.origin() : file_origin_;
    reply.body = "{\"zt\":1,\"dom\":\"" + dom + "\",\"url\":\"" + file_token + "\",\"inf\":0}";
    return reply;
}

LoopbackReply ServiceStandIn::file_redirect() const {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::no_location)
        return html("<html><body>expired</body></html>");
    LoopbackReply reply;
    reply.status = 302;
    const std::string location = server_.origin() + direct_path;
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

}  // namespace vintrel
