// Which hosts an exchange may connect to. A service that fetches addresses strangers hand it
// must not become their way into the machine's own ports or its private network: with
// AddressReach::public_only every connection (the first address, each redirect, a kept
// connection about to be reused) is checked on the IP address it actually uses, after name
// resolution, so a DNS answer cannot slip past. A refused exchange sends nothing and fails with
// RequestFailure::refused_address.
#pragma once

#include <string_view>

namespace vintrel {

enum class AddressReach { any, public_only };

// Whether an IP address in text form (IPv4 dotted quad, or IPv6 without brackets) is a public
// one: not loopback, unspecified, private (10/8, 172.16/12, 192.168/16, 100.64/10), link-local,
// unique-local (fc00::/7), site-local, multicast, reserved or documentation-only, and not such an
// IPv4 address inside IPv6 (mapped, NAT64, 6to4). Anything that does not parse is not public.
[[nodiscard]] bool is_public_ip_address(std::string_view address);

}  // namespace vintrel
