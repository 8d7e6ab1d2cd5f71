// The addresses a download requests: http or https only, in the form libcurl takes, and the
// target of a redirect resolved against the address it came from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// Whether the address starts with "http://" or "https://", in any letter case.
[[nodiscard]] bool is_http_scheme(std::string_view address);

// An address as libcurl takes it: bytes outside ASCII and spaces percent-encoded, as a
// browser sends them; nullopt when it holds other control bytes, is not http(s) or does not
// parse.
[[nodiscard]] std::optional<std::string> requestable_address(std::string_view address);

// A Location value (absolute or relative) resolved against `from`; nullopt unless the result
// is an http(s) address.
[[nodiscard]] std::optional<std::string> redirect_target(const std::string& from,
                                                         std::string_view location);

}  // namespace vintrel
