// The check of AddressReach::public_only on one libcurl handle: new connections to a
// non-public address are never opened, and a request about to go out on any connection (a
// kept one included, whoever opened it) is stopped when that connection's peer is not public.
// Through a proxy the connection is the proxy's, chosen by the operator; the host each address
// names is then checked as written (an IP literal in any of its forms), since only the proxy
// resolves names.
#pragma once

#include "vintrel/http/AddressReach.h"

namespace vintrel {

struct AddressCheck {
    AddressReach reach = AddressReach::any;
    bool through_proxy = false;
    bool refused = false;  // set once a connection or request was refused
};

// Installs the socket side of the check on a CURL* handle; nothing for AddressReach::any. The
// check must outlive the transfer.
[[nodiscard]] bool install_address_check(void* curl, AddressCheck& check);

// For the pre-request callback: whether the request may go out on a connection to
// `primary_ip`, the current address being `effective_url`. Notes a refusal in `check`.
[[nodiscard]] bool request_allowed(AddressCheck& check, const char* primary_ip,
                                   const char* effective_url);

}  // namespace vintrel
