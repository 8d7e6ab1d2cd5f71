// The four exchanges of one resolution: share page, download frame, the service's download
// endpoint, and the file server's redirect. The first step that fails ends the resolution with
// its reason; the window sees the message for a failure at the share page and an emptied
// output for any later one.
#include "vintrel/resolver/ShareLinkResolver.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vintrel/http/EarlyConnection.h"
#include "vintrel/http/WebRequest.h"
#include "vintrel/json/JsonObject.h"
#include "vintrel/json/ScriptBudget.h"
#include "vintrel/regex/RegexObject.h"
#include "vintrel/resolver/AddressBytes.h"
#include "vintrel/resolver/PageDecoding.h"
#include "vintrel/resolver/PastedAddress.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

const Text chrome_user_agent_line{
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/55.0.2883.87 Safari/537.36"};

// The download frame's path, without its leading "/".
const Text frame_path_pattern{R"re(ifr2"\sname="[\s\S]*?"\ssrc="\/(.*?)")re"};
// The four values the frame page's script assigns: action, file id, t and k.
const Text form_values_pattern{
    R"re(=\s'(.*?)';[\S\s]*?=\s'(.*?)'[\S\s]*?=\s'(.*?)'[\S\s]*?=\s'(.*?)')re"};

const Text endpoint_path{"/ajaxm.php"};
const Text file_path_infix{"/file/"};

// One exchange's results, with the reason when no response arrived.
struct Exchange {
    Bytes body;
    int32_t status = 0;
    WebRequestReport report;

    [[nodiscard]] bool failed() const { return report.failure != RequestFailure::none; }
    // Whether the server answered with an error status (4xx, 5xx).
    [[nodiscard]] bool error_status() const { return status >= 400; }
};

// The caller's time-out and proxy added to one exchange's arguments.
WebRequestArguments with_settings(WebRequestArguments arguments, const RequestSettings& settings) {
    arguments.proxy_address = &settings.proxy_address;
    arguments.timeout_seconds = settings.timeout_seconds;
    arguments.proxy_user = &settings.proxy_user;
    arguments.proxy_password = &settings.proxy_password;
    return arguments;
}

Exchange exchange(const Text& url, const RequestSettings& settings, WebRequestArguments arguments) {
    arguments = with_settings(arguments, settings);
    Exchange result;
    arguments.status_code = &result.status;
    arguments.report = &result.report;
    result.body = web_request(url, arguments);
    return result;
}

// Fetches a page with a browser's User-Agent line.
Exchange fetch_page(const Text& url, const RequestSettings& settings) {
    Text headers = chrome_user_agent_line;
    return exchange(url, settings, {.headers = &headers});
}

FailureCause cause_of(RequestFailure failure) {
    switch (failure) {
        case RequestFailure::not_requestable:
            return FailureCause::not_http_address;
        case RequestFailure::name_not_resolved:
            return FailureCause::name_not_resolved;
        case RequestFailure::cannot_connect:
            return FailureCause::cannot_connect;
        case RequestFailure::tls_failure:
            return FailureCause::tls_failure;
        case RequestFailure::timed_out:
            return FailureCause::timed_out;
        case RequestFailure::insecure_redirect:
            return FailureCause::insecure_redirect;
        case RequestFailure::none:
        case RequestFailure::transfer_failed:
            break;
    }
    return FailureCause::transfer_failed;
}

ResolutionOutcome failed(ResolutionStep step, FailureCause cause, int32_t status = 0) {
    return {
        .direct_address = {},
        .failure = ResolutionFailure{.step = step, .cause = cause, .status = status, .detail = {}},
        .file_request_headers = {}};
}

// The failure for an exchange that found nothing usable: its status when that was an error,
// otherwise `cause`.
ResolutionOutcome found_nothing(ResolutionStep step, const Exchange& exchange, FailureCause cause) {
    if (exchange.error_status()) {
        return failed(step, FailureCause::http_status, exchange.status);
    }
    return failed(step, cause);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_location_name(std::string_view name) {
    static constexpr std::string_view location = "location";
    if (name.size() != location.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const char c =
            name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 0x20) : name[i];
        if (c != location[i]) {
            return false;
        }
    }
    return true;
}

// The value of the header line named Location, in any letter case, at the start of a line,
// byte for byte as it arrived; a longer name that merely ends in "Location" (Content-Location)
// does not count. Nothing when there is no such line.
std::optional<std::string> location_value(std::string_view header_block) {
    while (!header_block.empty()) {
        const size_t end = header_block.find("\r\n");
        const std::string_view line = header_block.substr(0, end);
        header_block.remove_prefix(end == std::string_view::npos ? header_block.size() : end + 2);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && is_location_name(trimmed(line.substr(0, colon)))) {
            return std::string(trimmed(line.substr(colon + 1)));
        }
    }
    return std::nullopt;
}

// A Location that names a scheme other than http(s) ("javascript:", "file:", "data:") is not
// a download address; a relative one is handed on as it stands.
bool names_foreign_scheme(std::string_view location) {
    const size_t colon = location.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    const std::string_view scheme = location.substr(0, colon);
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(scheme[0])) {
        return false;
    }
    for (const char c : scheme) {
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;  // a colon after a path, query or port: no scheme
        }
    }
    return !is_http_address(location);
}

ResolutionOutcome run_exchanges(ResolutionFrontEnd& front_end, const Text& configured_origin,
                                const RequestSettings& settings, RegexObject& regex,
                                JsonObject& json) {
    // Share page: any failure here ends with the message, the output left as it was.
    const std::string given_text = front_end.shared_address_bytes();
    const std::optional<std::string_view> typed_address = pick_share_address(given_text);
    if (!typed_address) {
        front_end.show_message(resolution_failed_message);
        return failed(ResolutionStep::share_page, FailureCause::no_address);
    }
    const Text share_address(address_for_wire(*typed_address));
    // A configured service has its frame page and endpoint asked there: its connection opens
    // while the share page comes, on whatever host that is. Without one they are asked where
    // the share page came from, whose connection is kept anyway. Through a proxy every
    // connection is the proxy's, so none is opened early.
    const std::optional<EarlyConnection> service_connection =
        settings.proxy_address.empty() && !configured_origin.empty()
            ? std::optional<EarlyConnection>(std::in_place, text_to_utf8(configured_origin),
                                             text_to_utf8(share_address),
                                             timeout_milliseconds(settings.timeout_seconds))
            : std::nullopt;
    const Exchange share = fetch_page(share_address, settings);
    if (share.failed()) {
        front_end.show_message(resolution_failed_message);
        return failed(ResolutionStep::share_page, cause_of(share.report.failure));
    }
    // Services of this kind move between domains and serve the frame page and the endpoint on
    // the host that served the share page: without a configured origin, that host is it.
    const Text service_origin = configured_origin.empty()
                                    ? Text(address_origin(share.report.final_url))
                                    : configured_origin;
    Text page_text = decode_utf8_text(share.body);
    regex.search(frame_path_pattern, page_text);
    if (regex.match_count() <= 0) {
        front_end.show_message(resolution_failed_message);
        return found_nothing(ResolutionStep::share_page, share, FailureCause::no_download_frame);
    }
    const Text frame_path = regex.submatch_text(1, 1);
    const Text frame_url = concat_text(service_origin, "/", frame_path);

    // From here on a failure empties the output.
    const auto fail = [&front_end](ResolutionOutcome outcome) {
        front_end.set_output_text({});
        return outcome;
    };

    const Exchange frame = fetch_page(frame_url, settings);
    if (frame.failed()) {
        return fail(failed(ResolutionStep::frame_page, cause_of(frame.report.failure)));
    }
    page_text = decode_utf8_text(frame.body);
    regex.search(form_values_pattern, page_text);
    // Without the values the empty form is still posted, as ever; when the answer then names
    // no file, the frame page is what failed.
    const bool values_missing = regex.match_count() <= 0;
    const auto answer_failure = [&](const Exchange& answer, FailureCause cause) {
        if (values_missing) {
            return found_nothing(ResolutionStep::frame_page, frame,
                                 FailureCause::frame_values_missing);
        }
        return found_nothing(ResolutionStep::endpoint, answer, cause);
    };
    const Text action_field = regex.submatch_text(1, 1);
    const Text file_id_field = regex.submatch_text(1, 2);
    const Text t_field = regex.submatch_text(1, 3);
    const Text k_field = regex.submatch_text(1, 4);
    // The values go into the form as they stand, without escaping.
    const Text post_form = concat_text(
        {"action=", action_field, "&file_id=", file_id_field, "&t=", t_field, "&k=", k_field});
    Text referer_line = concat_text("Referer: ", frame_url);

    const Exchange answer =
        exchange(concat_text(service_origin, endpoint_path), settings,
                 {.method = method_post, .post_text = &post_form, .headers = &referer_line});
    if (answer.failed()) {
        return fail(failed(ResolutionStep::endpoint, cause_of(answer.report.failure)));
    }
    page_text = bytes_to_text(answer.body);

    json.clear();
    if (!json.parse(page_text)) {
        return fail(answer_failure(answer, FailureCause::answer_not_json));
    }
    const Text dom_value = json.get_text("dom");
    const Text url_value = json.get_text("url");
    if (dom_value.empty() || url_value.empty()) {
        return fail(answer_failure(answer, FailureCause::answer_lacks_address));
    }
    if (!is_http_address(dom_value.bytes())) {
        return fail(failed(ResolutionStep::file_address, FailureCause::not_http_address));
    }

    // Given empty, the header text gets exactly the default lines an omitted one would; kept,
    // it tells a download of the direct address what to send.
    Text file_request_headers;
    const Exchange file = exchange(concat_text(dom_value, file_path_infix, url_value), settings,
                                   {.headers = &file_request_headers, .suppress_redirects = true});
    if (file.failed()) {
        return fail(failed(ResolutionStep::file_address, cause_of(file.report.failure)));
    }
    const std::optional<std::string> location = location_value(file.report.header_bytes);
    if (!location) {
        return fail(found_nothing(ResolutionStep::file_address, file, FailureCause::no_redirect));
    }
    if (location->empty()) {
        return fail(failed(ResolutionStep::file_address, FailureCause::empty_location));
    }
    if (names_foreign_scheme(*location)) {
        return fail(failed(ResolutionStep::file_address, FailureCause::refused_location));
    }
    std::string direct_address = printable_address(*location);
    front_end.set_output_text(address_for_display(direct_address));
    ResolutionOutcome outcome{.direct_address = std::move(direct_address),
                              .failure = std::nullopt,
                              .file_request_headers = {}};
    for (const Text& line : split_text(file_request_headers, "\r\n")) {
        if (!line.empty()) {
            outcome.file_request_headers.push_back(text_to_utf8(line));
        }
    }
    return outcome;
}

}  // namespace

std::string ResolutionFrontEnd::shared_address_bytes() const {
    return text_to_utf8(shared_address());
}

ResolutionOutcome resolve_share_link(ResolutionFrontEnd& front_end, const Text& configured_origin,
                                     const RequestSettings& settings) {
    // Before the objects: the JSON object's engine start counts against the budget too.
    const ScriptBudget script_budget{std::chrono::milliseconds(resolution_script_budget_ms)};
    RegexObject regex;
    JsonObject json;
    ResolutionOutcome outcome = run_exchanges(front_end, configured_origin, settings, regex, json);
    regex.destroy();
    json.destroy();
    return outcome;
}

}  // namespace vintrel
