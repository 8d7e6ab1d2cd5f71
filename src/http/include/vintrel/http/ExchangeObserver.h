// A watch on every HTTP exchange of the process, for a front end that reports them as they
// happen (vintrel-resolve --verbose). Nothing is collected while no observer is set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vintrel {

enum class ConnectionUse {
    none,            // no connection was made (name not resolved, refused, refused address)
    new_connection,  // at least one connection was opened for the exchange
    reused,          // the exchange rode a connection kept from an earlier one
};

// One exchange as it ended. With redirects followed, the figures are those of the whole chain
// and the status that of its last response. An exchange refused before it reaches the network
// (an address or header that cannot go on the wire) is not reported.
struct ExchangeRecord {
    std::string method;
    std::string url;         // the first address as it went on the wire
    int32_t status = 0;      // 0: no complete response
    int64_t body_bytes = 0;  // of the last response's body
    int64_t milliseconds = 0;
    ConnectionUse connection = ConnectionUse::none;
    std::string failure;  // libcurl's words for a failed exchange, empty otherwise
};

using ExchangeObserver = std::function<void(const ExchangeRecord&)>;

// Sets the process's observer; an empty one stops the watch. Calls come from the thread that
// ran the exchange, one at a time.
void set_exchange_observer(ExchangeObserver observer);

}  // namespace vintrel
