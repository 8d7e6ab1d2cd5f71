// The HTTP request component "WinHttp.WinHttpRequest.5.1" that web_request drives through the
// automation layer: synchronous HTTP/1.1 exchanges on libcurl.
//
// Members (names in any letter case):
//   SetTimeouts(resolve, connect, send, receive)  milliseconds; 0 or less waits without limit
//   SetProxy(setting [, server [, bypass]])       2 names a proxy; 0 and 1 go direct
//   SetProxyCredentials(user, password, flag)     flag 1: for the proxy, 0: for the server
//   Open(method, url [, async])                   http or https only; async must be false
//   Option(index) / Option(index) = value         6: follow redirects, 4: ignored
//                                                 certificate errors (0x3300 ignores all);
//                                                 1 (read only): the final response's
//                                                 address, after redirects
//   SetRequestHeader(name, value)                 lines go out in call order
//   Send([body])                                  bytes as they are, text as UTF-8
//   ResponseBody, GetallResponseHeaders, Status   of the final response
//   FailureReason                                 a RequestFailure number: why the last Open
//                                                 or Send gave no response (0: none)
//   ResponseHeaderBytes                           the final header block as received, bytes
//
// Texts go on the wire as UTF-8 and header blocks come back read as UTF-8. A call that fails
// (including a Send without a complete response) leaves every response read failing, so the
// caller sees empty values. An address holding CR, LF or NUL never reaches the wire: the
// request then fails; any other byte that cannot stand in a URL goes out as "%XX". Control bytes in
// a header value go out as "%XX"; the rest of the request is unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "vintrel/automation/Automation.h"

namespace vintrel {

inline constexpr std::string_view http_request_class = "WinHttp.WinHttpRequest.5.1";

// The numbers the component's members take, named once for the component and its caller.
inline constexpr int32_t option_url = 1;                 // Option index: the final address
inline constexpr int32_t option_certificate_errors = 4;  // Option index: errors to ignore
inline constexpr int32_t option_follow_redirects = 6;    // Option index: 0 returns a redirect
inline constexpr int32_t ignore_unknown_authority = 0x0100;
inline constexpr int32_t ignore_wrong_usage = 0x0200;
inline constexpr int32_t ignore_name_mismatch = 0x1000;
inline constexpr int32_t ignore_invalid_date = 0x2000;
inline constexpr int32_t ignore_all_certificate_errors =
    ignore_unknown_authority | ignore_wrong_usage | ignore_name_mismatch | ignore_invalid_date;
inline constexpr int32_t proxy_setting_named = 2;    // SetProxy: go through the named proxy
inline constexpr int32_t credentials_for_proxy = 1;  // SetProxyCredentials: 0 is for the server

// Registers the component under its class name; later calls do nothing.
void provide_http_request_component();

// A new instance, for tests that wrap the real component to watch its calls.
[[nodiscard]] std::shared_ptr<Component> make_http_request_component();

}  // namespace vintrel
