// A head start for a window's next resolution: while the user is still about to press the
// button, the connection to the host of the address in the box opens in the background, so the
// press costs no handshake. Nothing is sent on it before a resolution's share page request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vintrel {

class EarlyConnection;

class HeadStart {
public:
    HeadStart();
    // A connection that no resolution took is closed, unused.
    ~HeadStart();
    HeadStart(HeadStart&& other) noexcept;
    HeadStart& operator=(HeadStart&& other) noexcept;
    HeadStart(const HeadStart&) = delete;
    HeadStart& operator=(const HeadStart&) = delete;

    // Follows the address box's text (UTF-8, as pasted or typed): once it holds an address
    // whose host is complete (pick_share_address, names_complete_host), a connection to that
    // address's origin opens; an address on another origin, or none, drops the connection.
    // `connect_timeout_ms` is how long it may take to stand, as for the request that takes it.
    void follow(std::string_view text, int32_t connect_timeout_ms = 15000);
    // The origin a connection is opening or open to; empty when there is none.
    [[nodiscard]] const std::string& origin() const { return origin_; }

private:
    std::string origin_;
    std::unique_ptr<EarlyConnection> connection_;
};

}  // namespace vintrel
