// The request side of an early connection (vintrel/http/EarlyConnection.h): a request object's
// first GET to an origin takes a connection that was opened early there, if there is one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vintrel/http/AddressReach.h"

namespace vintrel {

struct ParkedOutcome {
    int result = 0;  // the transfer's CURLcode
    long status = 0;
    std::string redirect_url;          // where a redirect points, if it was one
    std::vector<std::string> cookies;  // what the response left in the cookie store
};

// Sends a request on a connection parked for `origin` (spelled exactly as the early connection
// was asked for), or on its way there. `configure` sets
// the request's options on the parked transfer's handle (a CURL*), on that transfer's thread,
// and returns whether it could; the address stays the parked one, the request target is given
// apart. A request held to public addresses takes only a connection held to them as well.
// nullopt when no connection was parked there, or it ended before the request went out on
// it (the server closed it meanwhile): the request then goes out on a connection of its own.
// A connection that was still being opened when the request came and then failed to stand
// gives its failure as the outcome (result set, status 0).
[[nodiscard]] std::optional<ParkedOutcome> send_on_parked_connection(
    const std::string& origin, AddressReach reach,
    const std::function<bool(void* curl)>& configure);

}  // namespace vintrel
