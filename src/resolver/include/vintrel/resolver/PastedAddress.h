// The share address inside whatever the user pasted: people paste the whole share message they
// were sent ("链接：https://…/AbCd 提取码：ab12"), not a bare address. Every front end hands
// its input through here, and the resolver does too, so all of them take the same address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// The address in `pasted` (UTF-8, or any bytes): it starts at the first "http://" or
// "https://" (the scheme in any letter case) and ends before the first ASCII blank or control
// character, full-width punctuation (，。：；！？、（）【】「」《》“”), the ideographic space, a
// line end, or the end of the text. Other characters, CJK ones included, belong to it, and so do
// bytes that are not valid UTF-8. nullopt when the text names no such scheme.
[[nodiscard]] std::optional<std::string_view> pick_share_address(std::string_view pasted);

// "scheme://host[:port]" of an address as written, without a user part or anything after the
// host; empty when the address names no host.
[[nodiscard]] std::string address_origin(std::string_view address);

// Whether the address's host is complete: a "/", "?" or "#" follows it, as in every share
// address, so a host still being typed does not count.
[[nodiscard]] bool names_complete_host(std::string_view address);

}  // namespace vintrel
