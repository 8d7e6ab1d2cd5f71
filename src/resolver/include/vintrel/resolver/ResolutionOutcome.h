// What a resolution ended with: the direct address, or the step that failed and why. Front ends
// decide what to show; the window keeps to its two outcomes (the address, or the message when
// the share page names no frame), the command line prints the step and the cause.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

// The four exchanges of a resolution, in their order.
enum class ResolutionStep { share_page, frame_page, endpoint, file_address };

enum class FailureCause {
    no_address,            // the text given holds no http(s) address
    not_http_address,      // the address is not http(s), or cannot stand in a URL
    name_not_resolved,     // DNS gave no address for the host
    cannot_connect,        // refused, unreachable, or reset before an answer
    tls_failure,           // the TLS handshake failed
    timed_out,             // no answer, or a trickle, within the time-out
    http_status,           // the server answered with an error status (see `status`)
    transfer_failed,       // the answer was cut, too large, or otherwise unusable
    insecure_redirect,     // a redirect from https to http, not followed
    no_download_frame,     // the share page names no download frame
    frame_values_missing,  // the frame page lacks the four form values
    answer_not_json,       // the endpoint's answer is not JSON
    answer_lacks_address,  // the answer has no "dom" or "url"
    no_redirect,           // the file server did not redirect
    empty_location,        // its Location is empty
    refused_location,      // its Location cannot be handed on safely
};

struct ResolutionFailure {
    ResolutionStep step = ResolutionStep::share_page;
    FailureCause cause = FailureCause::transfer_failed;
    int32_t status = 0;  // the HTTP status for FailureCause::http_status
    std::string detail;  // a short UTF-8 note from the layer below, possibly empty
};

struct ResolutionOutcome {
    // The direct address exactly as the file server sent it (its Location value), with every
    // byte that is not printable (control bytes, bytes that are not valid UTF-8, invisible
    // controls) written as "%XX"; empty on failure.
    std::string direct_address;
    std::optional<ResolutionFailure> failure;
    // The request header lines of the fourth exchange, as web_request completed them, in UTF-8
    // and in their order: a download of the direct address sends the same lines.
    std::vector<std::string> file_request_headers;

    [[nodiscard]] bool resolved() const { return !failure && !direct_address.empty(); }
};

// "share page", "frame page", "download endpoint", "file address".
[[nodiscard]] std::string_view step_name(ResolutionStep step);
// The cause in plain English words, with the status for an HTTP status: "HTTP status 404".
[[nodiscard]] std::string cause_text(const ResolutionFailure& failure);

}  // namespace vintrel
