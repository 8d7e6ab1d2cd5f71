// The share-link resolution: four exchanges with the file-sharing service turn a share
// address into the direct download address. Front ends (the window, the command line) give
// the address and receive the outcome through ResolutionFrontEnd; the resolver knows no
// toolkit.
#pragma once

#include <cstdint>

#include "vintrel/resolver/ResolutionOutcome.h"
#include "vintrel/text/Text.h"

namespace vintrel {

class ResolutionFrontEnd {
public:
    virtual ~ResolutionFrontEnd() = default;
    // The share address exactly as the user gave it, in code page 936.
    [[nodiscard]] virtual Text shared_address() const = 0;
    // The one failure that is reported: the share page names no download frame.
    virtual void show_message(const Text& message) = 0;
    // The outcome of a resolution that got past the share page: the direct address, or the
    // empty text when a later step came up empty.
    virtual void set_output_text(const Text& text) = 0;
};

// How every exchange of a resolution goes out: the time-out and proxy parameters of the web
// request. The defaults are the request's own: 15 s for each time-out and no proxy (none from
// the environment either).
struct RequestSettings {
    int32_t timeout_seconds = 0;  // 1 or more: seconds for each time-out; 0: 15 s
    Text proxy_address;           // empty: no proxy
    Text proxy_user;              // credentials for the proxy, sent only with a proxy
    Text proxy_password;
};

// "解析失败": shown when the share page names no download frame.
inline const Text resolution_failed_message{"\xBD\xE2\xCE\xF6\xCA\xA7\xB0\xDC"};

// `service_origin` is the service's scheme and host without a trailing "/"; the frame page
// and the download endpoint are always asked there. The front end sees the design's two
// outcomes; the returned outcome tells every front end which step failed and why.
ResolutionOutcome resolve_share_link(ResolutionFrontEnd& front_end, const Text& service_origin,
                                     const RequestSettings& settings = {});

}  // namespace vintrel
