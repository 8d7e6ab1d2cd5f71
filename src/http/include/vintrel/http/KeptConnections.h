// The connections that request objects keep between exchanges (with their TLS sessions and
// DNS answers) stay open for later requests of the process until this closes them.
#pragma once

namespace vintrel {

// Closes every kept connection that no request is using now: the next request to any host
// starts cold, on a new connection.
void close_kept_connections();

}  // namespace vintrel
