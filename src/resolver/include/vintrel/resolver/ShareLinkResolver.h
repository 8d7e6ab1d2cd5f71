// The share-link resolution: four exchanges with the file-sharing service turn a share
// address into the direct download address. Front ends (the window, the command line) give
// the address and receive the outcome through ResolutionFrontEnd; the resolver knows no
// toolkit.
#pragma once

#include <cstdint>
#include <string>

#include "vintrel/http/RequestSettings.h"
#include "vintrel/resolver/ResolutionOutcome.h"
#include "vintrel/text/Text.h"

namespace vintrel {

class ResolutionFrontEnd {
public:
    virtual ~ResolutionFrontEnd() = default;
    // The share address exactly as the user gave it, in code page 936.
    [[nodiscard]] virtual Text shared_address() const = 0;
    // The same address byte for byte as the user gave it (UTF-8 from the window and the
    // terminal, any bytes from a script, NUL included); this is what the resolver requests.
    // By default the code-page text above, converted to UTF-8.
    [[nodiscard]] virtual std::string shared_address_bytes() const;
    // The one failure that is reported: the share page names no download frame.
    virtual void show_message(const Text& message) = 0;
    // The outcome of a resolution that got past the share page: the direct address (printable,
    // with the characters code page 936 has as characters, others as "%XX"), or the empty text
    // when a later step failed.
    virtual void set_output_text(const Text& text) = 0;
};

// "解析失败": shown when the share page names no download frame.
inline const Text resolution_failed_message{"\xBD\xE2\xCE\xF6\xCA\xA7\xB0\xDC"};

// `service_origin` is the service's scheme and host without a trailing "/"; the frame page
// and the download endpoint are always asked there. The front end sees its two
// outcomes (the message for any failure at the share page, the emptied output for any later
// one); the returned outcome tells every front end which step failed and why. All script work
// of one resolution shares one running-time budget (resolution_script_budget_ms).
inline constexpr int resolution_script_budget_ms = 3000;
ResolutionOutcome resolve_share_link(ResolutionFrontEnd& front_end, const Text& service_origin,
                                     const RequestSettings& settings = {});

}  // namespace vintrel
