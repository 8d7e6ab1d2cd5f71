// The rules for addresses and response header blocks that every layer above shares, so that
// "is this an http(s) address?" and "what does this header say?" have one answer each.
#pragma once

#include <optional>
#include <string_view>

namespace vintrel {

// Whether the address names the http or https scheme (any letter case). It says nothing of the
// rest of the address.
[[nodiscard]] bool is_http_address(std::string_view address);
// Whether the address names the https scheme (any letter case).
[[nodiscard]] bool is_https_address(std::string_view address);

// The value of the first header line named `name` (letter case ignored, blanks around the name
// allowed) in a block of "Name: value" lines separated by "\r\n", with the blanks around it
// trimmed and every other byte as it arrived; a longer name that merely ends in `name` does not
// count. Nothing when no line has that name.
[[nodiscard]] std::optional<std::string_view> header_field(std::string_view header_block,
                                                           std::string_view name);

}  // namespace vintrel
