/*
 * Turns a resolution outcome or an early refusal into a ServiceAnswer whose JSON body is assembled
 * by hand, with each string value passed through json_string.
 */
#include "ServiceAnswer.h"

#include "vintrel/http/HttpAddress.h"
#include "vintrel/resolver/AddressBytes.h"
#include "vintrel/text/Utf8.h"

namespace vintrel {

namespace {

int failure_status(const ResolutionFailure& failure) {
    // Only these two causes get their own status; any other cause falls to 502 through default.
    switch (failure.cause) {
        case FailureCause::refused_address:
            return 403;
        case FailureCause::timed_out:
            return 504;
        default:
            return 502;
    }
}

std::string failure_body(std::string_view address, std::string_view step, std::string_view reason,
                         int64_t milliseconds) {
    return "{\"address\":" + json_string(address) + ",\"ok\":false,\"step\":" + json_string(step) +
           ",\"reason\":" + json_string(reason) + ",\"ms\":" + std::to_string(milliseconds) + "}\n";
}

}  // namespace

ServiceAnswer resolution_answer(std::string_view address, const ResolutionOutcome& outcome,
                                int64_t milliseconds, AnswerForm form) {
    ServiceAnswer answer;
    if (const std::optional<ResolutionFailure>& failure = outcome.failure()) {
        answer.status = failure_status(*failure);
        // The failure body names the step and gives the cause_text reason, the same strings
        // ServiceMetrics counts failures under.
        answer.body =
            failure_body(address, step_name(failure->step), cause_text(*failure), milliseconds);
        return answer;
    }
    if (form == AnswerForm::redirect) {
        // A relative Location would be read against the service's own address.
        if (!is_http_address(outcome.direct_address())) {
            answer.status = 502;
            answer.body = failure_body(address, step_name(ResolutionStep::file_address),
                                       "Location is not an absolute http(s) address", milliseconds);
            return answer;
        }
        answer.status = 302;
        answer.location = outcome.direct_address();
    }
    // The success body goes out with the 302 as well; for the json form the status stays at the
    // default 200.
    answer.body = "{\"address\":" + json_string(address) +
                  ",\"ok\":true,\"direct_address\":" + json_string(outcome.direct_address()) +
                  ",\"ms\":" + std::to_string(milliseconds) + "}\n";
    return answer;
}

ServiceAnswer refusal(int status, std::string_view reason, int32_t retry_after) {
    ServiceAnswer answer;
    answer.status = status;
    // No address field here, unlike the resolution answers.
    answer.body = "{\"ok\":false,\"reason\":" + json_string(reason) + "}\n";
    answer.retry_after = retry_after;
    return answer;
}

}  // namespace vintrel
