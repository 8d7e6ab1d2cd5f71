// How every exchange goes out, a resolution's and a download's alike: the time-out and proxy
// parameters of the web request. The defaults are the request's own: 15 s for each time-out
// and no proxy (none from the environment either).
#pragma once

#include <cstdint>

#include "vintrel/text/Text.h"

namespace vintrel {

struct RequestSettings {
    int32_t timeout_seconds = 0;  // 1 or more: seconds for each time-out; 0: 15 s
    Text proxy_address;           // empty: no proxy
    Text proxy_user;              // credentials for the proxy, sent only with a proxy
    Text proxy_password;
};

}  // namespace vintrel
