// A local stand-in of the file-sharing service on the loopback HTTPS server: a share page
// naming its download frame, the frame page with its four values, the download endpoint
// "/ajaxm.php" and the file address that redirects to the direct address. Modes switch on
// the service's failure cases; tests and the demo run against it. Like the service, it keeps
// connections open for further requests.
#pragma once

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
        content_location_first  // a Content-Location line stands before the Location line
    };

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

    mutable std::mutex mutex_;
    Mode mode_ = Mode::normal;
    std::string file_origin_;  // empty: the stand-in's own
    Override override_;
    Adjustment adjustment_;
    LoopbackServer server_;
};

}  // namespace vintrel
