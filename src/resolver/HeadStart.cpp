/*
 * Keeps one early connection to the origin of the address being typed, so the share page's request
 * can take it; follow opens a new one only when that origin changes.
 */
#include "vintrel/resolver/HeadStart.h"

#include <optional>
#include <utility>

#include "vintrel/http/EarlyConnection.h"
#include "vintrel/resolver/AddressBytes.h"
#include "vintrel/resolver/PastedAddress.h"

namespace vintrel {

HeadStart::HeadStart() = default;
HeadStart::~HeadStart() = default;

// A moved-from object keeps no origin and no connection, as if newly built.
HeadStart::HeadStart(HeadStart&& other) noexcept
    : origin_(std::exchange(other.origin_, {})), connection_(std::move(other.connection_)) {}

HeadStart& HeadStart::operator=(HeadStart&& other) noexcept {
    if (this != &other) {
        connection_ = std::move(other.connection_);
        origin_ = std::exchange(other.origin_, {});
    }
    return *this;
}

void HeadStart::follow(std::string_view text, int32_t connect_timeout_ms) {
    // Spelled as the resolution will request it, so that its request takes the connection.
    const std::optional<std::string_view> picked = pick_share_address(text);
    const std::string address =
        picked && names_complete_host(*picked) ? address_for_wire(*picked) : std::string();
    const std::string origin = address_origin(address);
    if (origin == origin_) {
        return;
    }
    connection_.reset();
    origin_ = origin;
    if (!origin_.empty()) {
        connection_ = std::make_unique<EarlyConnection>(address, connect_timeout_ms);
    }
}

}  // namespace vintrel
