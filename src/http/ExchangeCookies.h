// The cookies of one exchange on a libcurl handle: the request's Cookie lines go out as one
// line with the handle's own cookies, and cookies that arrived over https never go out over
// plain http.
#pragma once

#include <curl/curl.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

struct TransferRequest;

// A "Cookie:" (or empty "Cookie;") request line, in any letter case.
[[nodiscard]] bool is_cookie_line(std::string_view line);
// The values of the request's Cookie lines, joined by "; ", as a browser sends them.
[[nodiscard]] std::string joined_cookie_values(const TransferRequest& request);

// The handle's cookie store in its one-line-per-cookie form.
[[nodiscard]] std::set<std::string> cookie_lines(CURL* curl);
// Marks every cookie that is not in `before` (an https exchange set or changed it) as secure.
void keep_as_secure(CURL* curl, const std::set<std::string>& before);
// Takes the secure cookies out of the store for a plain exchange and hands them back...
[[nodiscard]] std::vector<std::string> withhold_secure_cookies(CURL* curl);
// ...to be put back once it is over.
void restore_cookies(CURL* curl, const std::vector<std::string>& lines);

}  // namespace vintrel
