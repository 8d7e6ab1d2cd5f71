// The system's one routine for HTTP: a synchronous request that looks like a browser's
// (default header lines, cookies, time-outs, proxy, certificate errors ignored, redirects
// optionally not followed), made through the "WinHttp.WinHttpRequest.5.1" component. It
// never fails loudly: a failed exchange gives empty Bytes, empty headers and status 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vintrel/automation/Automation.h"
#include "vintrel/http/RequestFailure.h"
#include "vintrel/text/Text.h"

namespace vintrel {

// What an exchange ended with, beyond web_request's results: why no response arrived, and the
// response header block byte for byte (returned_headers passes through code page 936).
struct WebRequestReport {
    RequestFailure failure = RequestFailure::none;
    std::string header_bytes;
    // The address the final response came from (UTF-8), after the redirects that were
    // followed; empty when no response arrived.
    std::string final_url;
};

// The methods of WebRequestArguments::method.
inline constexpr int32_t method_get = 0;
inline constexpr int32_t method_post = 1;
inline constexpr int32_t method_head = 2;

// Parameters 2 to 16 of web_request, in their order; designated initialisers keep a call
// readable: web_request(url, {.method = method_post, .post_text = &form, .headers = &headers}).
// A null pointer is an omitted by-reference argument: the call then works on a fresh empty
// value of its own and discards it.
struct WebRequestArguments {
    int32_t method = 0;                 // 0 "GET", 1 "POST", 2 "HEAD"; anything else "GET"
    const Text* post_text = nullptr;    // the body when post_bytes is empty
    Text* cookies = nullptr;            // in/out: sent as "Cookie", then merged with the new ones
    Text* returned_cookies = nullptr;   // out: the cookies the response set, ";"-separated
    Text* headers = nullptr;            // in/out: completed in place with the default lines
    Text* returned_headers = nullptr;   // out: the response header block
    int32_t* status_code = nullptr;     // out: the response status, 0 when none arrived
    bool suppress_redirects = false;    // true returns a redirect response itself
    const Bytes* post_bytes = nullptr;  // the body when not empty
    const Text* proxy_address = nullptr;
    int32_t timeout_seconds = 0;  // -1 leaves the time-outs alone, 1 or more seconds, else 15 s
    const Text* proxy_user = nullptr;
    const Text* proxy_password = nullptr;
    std::optional<int32_t> proxy_credentials_flag = std::nullopt;  // omitted counts as 1
    AutomationObject* request_object = nullptr;  // given: the request runs on this object
    WebRequestReport* report = nullptr;          // out: filled when given
};

// Returns a copy of the response body (empty Bytes when none arrived); a caller that wants only
// the headers may drop it. When the request object cannot be created, returns at once and
// touches none of the by-reference arguments.
Bytes web_request(const Text& url, const WebRequestArguments& arguments = {});

// The milliseconds each time-out gets for a `timeout_seconds` of 1 or more; 15 s otherwise. A
// product past the 32-bit range is clamped to the largest time-out.
[[nodiscard]] int32_t timeout_milliseconds(int32_t timeout_seconds);

// The text before a header line's first ":", trimmed; empty when there is no ":".
[[nodiscard]] Text header_name(const Text& line);
// The text after a header line's first ":" (further colons included), trimmed; empty when
// there is no ":".
[[nodiscard]] Text header_value(const Text& line);
// The cookies that the "Set-Cookie" lines of a response header block set, in header order,
// separated by "; ". A line counts when it holds "Set-Cookie" (case-sensitive) anywhere; its
// cookie is the text after "Set-Cookie:" up to the first ";", or, when the line holds no ";",
// the line without its "Set-Cookie:", trimmed either way. web_request spells every set-cookie
// name "Set-Cookie" before it collects.
[[nodiscard]] Text collect_cookies(const Text& returned_headers);

}  // namespace vintrel
