// The service's one call into the resolver: a share address given in a request becomes a
// resolution with the service's origin and request settings. Kept in one place so that how the
// origin is chosen can change without touching the HTTP side.
#pragma once

#include <string>

#include "vintrel/resolver/ShareLinkResolver.h"

namespace vintrel {

class ServiceResolution {
public:
    // `origin` is the configured one ("https://host"), never empty.
    ServiceResolution(std::string origin, RequestSettings settings);

    // Safe to call from many threads at once: it only reads what it was given.
    [[nodiscard]] ResolutionOutcome operator()(const std::string& address) const;

private:
    Text origin_;
    RequestSettings settings_;
};

}  // namespace vintrel
