// A local stand-in of the file-sharing service on the loopback HTTPS server: a share page
// naming its download frame, the frame page with its four values, the download endpoint
// "/ajaxm.php" and the file address that redirects to the direct address. Modes switch on
// the service's failure cases; tests and the demo run against it. Only the sample's share
// address leads anywhere: any other share address gets the page of a share that is gone. Like
// the service, it keeps connections open for further requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "LoopbackServer.h"

namespace vintrel {

class ServiceStandIn {
public:
    enum class Mode {
        normal,
        no_frame,               // the share page names no download frame
        frame_without_values,   // the frame page assigns none of the four values
        answer_not_json,        // the endpoint answers with an HTML error page
        answer_never_ends,      // the endpoint answers with a script that loops for ever
        answer_foreign_scheme,  // the endpoint's "dom" names a file:// address
        no_location,            // the file address answers 200 without a Location line
        lower_case_location,    // the redirect spells its header "location"
        stalled,                // every reply goes out only after stall_time (below)
        content_location_first  // a Content-Location line stands before the Location line
    };
    // How long a stalled stand-in holds each reply: long enough to be seen while a client
    // waits, short enough that a test waiting it out stays quick.
    static constexpr std::chrono::milliseconds stall_time{300};

    // Faults of one exchange, laid over the mode's replies: cut bodies, dropped connections,
    // pauses, compressed bodies nobody asked for, broken answers and hostile Locations.
    enum class Fault {
        none,
        share_page_cut,     // the share page's connection drops inside its body
        share_page_reset,   // the share page's connection drops before any answer
        share_page_gzip,    // the share page comes gzip-encoded, unasked
        frame_page_cut,     // the frame page's connection drops inside its body
        frame_page_pause,   // the frame page comes in pieces with pauses, then whole
        answer_cut,         // the endpoint's connection drops inside its body
        answer_reset,       // the endpoint's connection drops before any answer
        answer_deflate,     // the endpoint's answer comes deflate-encoded, unasked
        answer_bad_json,    // the endpoint's answer is JSON cut short
        answer_lacks_url,   // the endpoint's answer names no "url"
        answer_status_500,  // the endpoint fails with status 500 and an HTML page
        location_hostile,   // the Location holds control bytes, C1 and invalid UTF-8
        location_empty,     // the Location line is empty
        location_missing,   // the file address answers 200 without a Location
    };
    static constexpr int fault_count = 15;

    // Port 0 takes a free port.
    explicit ServiceStandIn(uint16_t port = 0);

    [[nodiscard]] bool running() const { return server_.running(); }
    [[nodiscard]] std::string origin() const { return server_.origin(); }
    // The sample share address and the direct address it resolves to.
    [[nodiscard]] std::string share_address() const;
    [[nodiscard]] std::string direct_address() const;
    // The form body that the sample's frame page leads to.
    [[nodiscard]] static std::string expected_form();

    void set_mode(Mode mode);
    void set_fault(Fault fault);
    // The Location that Fault::location_hostile sends, byte for byte.
    [[nodiscard]] std::string hostile_location() const;
    // The origin the endpoint names as the file server ("dom"); by default the stand-in's own.
    void set_file_origin(std::string origin);
    // A reply given here takes the place of the stand-in's own for the requests it accepts.
    using Override = std::function<std::optional<LoopbackReply>(const LoopbackRequest&)>;
    void set_override(Override override_reply);

    // Adjusts each of the stand-in's own replies before it goes out (adds a header line, closes
    // the connection afterwards, ...); overridden replies go out as given.
    using Adjustment = std::function<void(const LoopbackRequest&, LoopbackReply&)>;
    void set_adjustment(Adjustment adjustment);

    [[nodiscard]] LoopbackServer& server() { return server_; }

private:
    LoopbackReply answer(const LoopbackRequest& request);
    LoopbackReply own_answer(const LoopbackRequest& request);
    LoopbackReply share_page() const;
    LoopbackReply frame_page() const;
    LoopbackReply endpoint_answer(const LoopbackRequest& request) const;
    LoopbackReply file_redirect() const;
    LoopbackReply with_fault(const LoopbackRequest& request, LoopbackReply reply) const;

    mutable std::mutex mutex_;
    Mode mode_ = Mode::normal;
    Fault fault_ = Fault::none;
    std::string file_origin_;  // empty: the stand-in's own
    Override override_;
    Adjustment adjustment_;
    LoopbackServer server_;
};

}  // namespace vintrel
