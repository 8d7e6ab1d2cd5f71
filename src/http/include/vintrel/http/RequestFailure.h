// Why an exchange ended without a usable response, as far as the transfer can tell. The
// component's caller reads it next to the empty results, so nothing about the
// request or its results changes when nobody asks.
#pragma once

namespace vintrel {

enum class RequestFailure {
    none,                // a complete response arrived (any status)
    not_requestable,     // the address is not http(s) or cannot stand in a URL
    name_not_resolved,   // no address for the host name
    cannot_connect,      // refused, unreachable, or the connection dropped before an answer
    tls_failure,         // the TLS handshake or the certificate check failed
    timed_out,           // nothing moved for a time-out, or the answer trickled
    insecure_redirect,   // a redirect from https to plain http, not followed
    too_many_redirects,  // more redirects than allowed, or a redirect loop
    refused_address,     // the host is not public (AddressReach::public_only): nothing sent
    transfer_failed,     // the answer was cut, too large, or unusable
};

}  // namespace vintrel
