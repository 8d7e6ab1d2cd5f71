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
    // The share address (or the text holding it) exactly as the user gave it, in code page 936.
    [[nodiscard]] virtual Text shared_address() const = 0;
    // The same text byte for byte as the user gave it (UTF-8 from the window and the terminal,
    // any bytes from a script, NUL included); the resolver requests the address it holds.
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

// The share address is picked out of the front end's text (pick_share_address); text that
// holds none fails at the share page and sends nothing. The frame page and the download
// endpoint are asked on the service origin: `configured_origin` (scheme and host without a
// trailing "/") when one is given, otherwise the scheme, host and port of the address the
// share page finally came from, after its redirects. The front end sees its two outcomes (the
// message for any failure at the share page, the emptied output for any later one); the
// returned outcome tells every front end which step failed and why. All script work of one
// resolution shares one running-time budget (resolution_script_budget_ms).
inline constexpr int resolution_script_budget_ms = 3000;
ResolutionOutcome resolve_share_link(ResolutionFrontEnd& front_end, const Text& configured_origin,
                                     const RequestSettings& settings = {});

}  // namespace vintrel
