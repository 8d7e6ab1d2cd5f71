/*
 * Turns a failed resolution's step and cause into short English phrases: each enumerator maps to a
 * fixed literal, and only an HTTP status failure adds a number.
 */
#include "vintrel/resolver/ResolutionOutcome.h"

namespace vintrel {

// The phrases are string literals, so the returned views stay valid for the program's whole run.
std::string_view step_name(ResolutionStep step) {
    switch (step) {
        case ResolutionStep::share_page:
            return "share page";
        case ResolutionStep::frame_page:
            return "frame page";
        case ResolutionStep::endpoint:
            return "download endpoint";
        case ResolutionStep::file_address:
            return "file address";
    }
    // A value outside the named enumerators, such as one cast from an integer, falls through the
    // switch to this generic name.
    return "resolution";
}

std::string cause_text(const ResolutionFailure& failure) {
    switch (failure.cause) {
        case FailureCause::no_address:
            return "no http(s) address in the text";
        case FailureCause::not_http_address:
            return "not an http(s) address";
        case FailureCause::name_not_resolved:
            return "host name not resolved";
        case FailureCause::cannot_connect:
            return "cannot connect";
        case FailureCause::tls_failure:
            return "TLS failure";
        case FailureCause::timed_out:
            return "timed out";
        case FailureCause::http_status:
            // The status is written in decimal, so 404 gives "HTTP status 404"; this is why the
            // function returns an owned string.
            return "HTTP status " + std::to_string(failure.status);
        case FailureCause::transfer_failed:
            return "transfer failed";
        case FailureCause::insecure_redirect:
            return "redirect from https to http refused";
        case FailureCause::no_download_frame:
            return "no download frame";
        case FailureCause::frame_values_missing:
            return "frame values missing";
        case FailureCause::answer_not_json:
            return "answer is not JSON";
        case FailureCause::answer_lacks_address:
            return "answer lacks \"dom\" or \"url\"";
        case FailureCause::no_redirect:
            return "the file server did not redirect";
        case FailureCause::empty_location:
            return "empty Location";
        case FailureCause::refused_location:
            return "Location refused";
    }
    // Same fallback as step_name, for an unnamed cause.
    return "failed";
}

}  // namespace vintrel
