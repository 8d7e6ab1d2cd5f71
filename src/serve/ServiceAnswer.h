// What the service answers: a status, a JSON body (or the metrics text), and a Location for a
// /download that resolved. The JSON carries the fields of vintrel-resolve --json: "address",
// "ok", then "direct_address" or "step" and "reason", and "ms".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vintrel/resolver/ResolutionOutcome.h"

namespace vintrel {

struct ServiceAnswer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::string location;     // for a 302
    int32_t retry_after = 0;  // seconds; 0: no Retry-After line
};

enum class AnswerForm { json, redirect };

// 200 (or 302 for AnswerForm::redirect) for a resolved address; 403 when a host was not a
// public address, 504 when the service or the file server did not answer in time, 502 for
// any other failure upstream. A redirect goes only to an absolute http(s) address.
[[nodiscard]] ServiceAnswer resolution_answer(std::string_view address,
                                              const ResolutionOutcome& outcome,
                                              int64_t milliseconds, AnswerForm form);

// {"ok":false,"reason":REASON} with the status, for requests that go no further.
[[nodiscard]] ServiceAnswer refusal(int status, std::string_view reason, int32_t retry_after = 0);

}  // namespace vintrel
