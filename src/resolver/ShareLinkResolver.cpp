// The four exchanges of one resolution: share page, download frame, the service's download
// endpoint, and the file server's redirect. Every step carries on with empty values after a
// failure; only a share page without a download frame is reported.
#include "vintrel/resolver/ShareLinkResolver.h"

#include "vintrel/http/WebRequest.h"
#include "vintrel/json/JsonObject.h"
#include "vintrel/regex/RegexObject.h"
#include "vintrel/resolver/PageDecoding.h"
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

// Fetches a page with a browser's User-Agent line and decodes it from UTF-8.
Text fetch_page(const Text& url) {
    Text headers = chrome_user_agent_line;
    return decode_utf8_text(web_request(url, {.headers = &headers}));
}

bool is_location_name(const Text& name) {
    static const Text location{"Location"};
    return text_length(name) == text_length(location) &&
           find_text(name, location, 1, /*ignore_case=*/true) == 1;
}

// The value of the header line named Location, in any letter case, at the start of a line;
// a longer name that merely ends in "Location" (Content-Location) does not count.
Text location_value(const Text& header_block) {
    for (const Text& line : split_text(header_block, "\r\n")) {
        if (find_text(line, ":") > 0 && is_location_name(header_name(line))) {
            return header_value(line);
        }
    }
    return {};
}

ResolutionOutcome failed(ResolutionStep step, FailureCause cause) {
    return {.direct_address = {},
            .failure = ResolutionFailure{.step = step, .cause = cause, .status = 0, .detail = {}},
            .file_request_headers = {}};
}

ResolutionOutcome run_exchanges(ResolutionFrontEnd& front_end, const Text& service_origin,
                                RegexObject& regex, JsonObject& json) {
    const Text share_address = front_end.shared_address();
    Text page_text = fetch_page(share_address);

    regex.search(frame_path_pattern, page_text);
    if (regex.match_count() <= 0) {
        front_end.show_message(resolution_failed_message);
        return failed(ResolutionStep::share_page, FailureCause::no_download_frame);
    }
    const Text frame_path = regex.submatch_text(1, 1);
    const Text frame_url = concat_text(service_origin, "/", frame_path);

    page_text = fetch_page(frame_url);
    regex.search(form_values_pattern, page_text);
    const Text action_field = regex.submatch_text(1, 1);
    const Text file_id_field = regex.submatch_text(1, 2);
    const Text t_field = regex.submatch_text(1, 3);
    const Text k_field = regex.submatch_text(1, 4);
    // The values go into the form as they stand, without escaping.
    const Text post_form = concat_text(
        {"action=", action_field, "&file_id=", file_id_field, "&t=", t_field, "&k=", k_field});
    Text referer_line = concat_text("Referer: ", frame_url);

    const Bytes answer =
        web_request(concat_text(service_origin, endpoint_path),
                    {.method = method_post, .post_text = &post_form, .headers = &referer_line});
    page_text = bytes_to_text(answer);

    json.clear();
    json.parse(page_text);
    const Text dom_value = json.get_text("dom");
    const Text url_value = json.get_text("url");

    // Given empty, the header text gets exactly the default lines an omitted one would; kept,
    // it tells a download of the direct address what to send.
    Text file_request_headers;
    Text final_headers;
    (void)web_request(concat_text(dom_value, file_path_infix, url_value),
                      {.headers = &file_request_headers,
                       .returned_headers = &final_headers,
                       .suppress_redirects = true});

    const Text download_address = location_value(final_headers);
    front_end.set_output_text(download_address);
    if (download_address.empty()) {
        return failed(ResolutionStep::file_address, FailureCause::no_redirect);
    }
    ResolutionOutcome outcome{.direct_address = text_to_utf8(download_address),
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

ResolutionOutcome resolve_share_link(ResolutionFrontEnd& front_end, const Text& service_origin) {
    RegexObject regex;
    JsonObject json;
    ResolutionOutcome outcome = run_exchanges(front_end, service_origin, regex, json);
    regex.destroy();
    json.destroy();
    return outcome;
}

}  // namespace vintrel
