// The request object's state and its member table.
#include "HttpRequestComponent.h"

#include <array>
#include <mutex>

#include "vintrel/http/Transfer.h"
#include "vintrel/text/CodePage.h"
#include "vintrel/text/PercentEncoding.h"

namespace vintrel {

namespace {

// Every text reaches the wire as UTF-8, converted through the UTF-16 form the variant yields.
std::string to_wire(const Variant& value) {
    return utf16_to_utf8(variant_to_utf16(value));
}

// Answers the automation layer by looking the member up in members. Timeouts, proxy, credentials
// and options persist across exchanges. Open resets the per-exchange state, and Send fills
// response_, which every response read requires.
class HttpRequestComponent : public Component {
public:
    DispatchResult invoke(std::string_view member, MemberAccess access,
                          std::span<const Variant> arguments) override;

private:
    using Handler = DispatchResult (HttpRequestComponent::*)(MemberAccess,
                                                             std::span<const Variant>);
    // One row of the member table: which kinds of access reach the handler, and how many arguments
    // it accepts.
    struct Member {
        std::string_view name;
        bool method;
        bool property_get;
        bool property_put;
        size_t min_arguments;
        size_t max_arguments;  // for a property write, the value included
        Handler handler;
    };
    static const std::array<Member, 12> members;

    DispatchResult set_timeouts(MemberAccess, std::span<const Variant> arguments);
    DispatchResult set_proxy(MemberAccess, std::span<const Variant> arguments);
    DispatchResult set_proxy_credentials(MemberAccess, std::span<const Variant> arguments);
    DispatchResult open(MemberAccess, std::span<const Variant> arguments);
    DispatchResult option(MemberAccess access, std::span<const Variant> arguments);
    DispatchResult set_request_header(MemberAccess, std::span<const Variant> arguments);
    DispatchResult send(MemberAccess, std::span<const Variant> arguments);
    DispatchResult response_body(MemberAccess, std::span<const Variant>);
    DispatchResult response_headers(MemberAccess, std::span<const Variant>);
    DispatchResult status(MemberAccess, std::span<const Variant>);
    DispatchResult failure_reason(MemberAccess, std::span<const Variant>);
    DispatchResult response_header_bytes(MemberAccess, std::span<const Variant>);

    // Kept from one exchange to the next, as the object it stands in for keeps them.
    TransferTimeouts timeouts_;
    std::string proxy_;
    std::string proxy_bypass_;
    std::optional<TransferCredentials> proxy_credentials_;
    std::optional<TransferCredentials> server_credentials_;
    bool follow_redirects_ = true;
    // A bit set of ignore_* flags, stored as written through Option 4; send turns it into the two
    // verification switches.
    int32_t certificate_errors_ignored_ = 0;
    // Created by the first Send and reused by every later Send on this object.
    std::unique_ptr<CurlSession> session_;  // made on the first Send

    // Set up by Open, for one exchange.
    bool opened_ = false;
    RequestFailure failure_ = RequestFailure::none;  // why the last Open or Send failed
    std::string method_;
    std::string url_;
    std::vector<std::string> header_lines_;
    std::optional<TransferResponse> response_;
};

// invoke checks each row's counts before the handler runs, so a handler may index up to
// min_arguments without its own check. Option allows 1 to 2 because a write carries the value as
// its second argument.
const std::array<HttpRequestComponent::Member, 12> HttpRequestComponent::members = {{
    {"SetTimeouts", true, false, false, 4, 4, &HttpRequestComponent::set_timeouts},
    {"SetProxy", true, false, false, 1, 3, &HttpRequestComponent::set_proxy},
    {"SetProxyCredentials", true, false, false, 3, 3, &HttpRequestComponent::set_proxy_credentials},
    {"Open", true, false, false, 2, 3, &HttpRequestComponent::open},
    {"Option", false, true, true, 1, 2, &HttpRequestComponent::option},
    {"SetRequestHeader", true, false, false, 2, 2, &HttpRequestComponent::set_request_header},
    {"Send", true, false, false, 0, 1, &HttpRequestComponent::send},
    {"ResponseBody", false, true, false, 0, 0, &HttpRequestComponent::response_body},
    {"GetallResponseHeaders", true, true, false, 0, 0, &HttpRequestComponent::response_headers},
    {"Status", false, true, false, 0, 0, &HttpRequestComponent::status},
    {"FailureReason", false, true, false, 0, 0, &HttpRequestComponent::failure_reason},
    {"ResponseHeaderBytes", false, true, false, 0, 0, &HttpRequestComponent::response_header_bytes},
}};

// Stops at the first row whose name matches. That row decides the result: wrong access gives
// no_member, and a wrong argument count gives failed.
DispatchResult HttpRequestComponent::invoke(std::string_view member, MemberAccess access,
                                            std::span<const Variant> arguments) {
    for (const Member& entry : members) {
        if (!member_is(member, entry.name)) {
            continue;
        }
        const bool reachable = (access == MemberAccess::method && entry.method) ||
                               (access == MemberAccess::property_get && entry.property_get) ||
                               (access == MemberAccess::property_put && entry.property_put);
        if (!reachable) {
            return DispatchResult::no_member();
        }
        // Example: SetProxy with 4 arguments exceeds its maximum of 3 and fails without set_proxy
        // running.
        if (arguments.size() < entry.min_arguments || arguments.size() > entry.max_arguments) {
            return DispatchResult::failed();
        }
        return (this->*entry.handler)(access, arguments);
    }
    return DispatchResult::no_member();
}

DispatchResult HttpRequestComponent::set_timeouts(MemberAccess, std::span<const Variant> a) {
    // The four values are stored in argument order, replacing all previous time-outs.
    timeouts_ = {variant_to_integer(a[0]), variant_to_integer(a[1]), variant_to_integer(a[2]),
                 variant_to_integer(a[3])};
    return DispatchResult::done();
}

DispatchResult HttpRequestComponent::set_proxy(MemberAccess, std::span<const Variant> a) {
    const int32_t setting = variant_to_integer(a[0]);
    // Only 0 to proxy_setting_named (2) are accepted; 0 and 1 both clear the proxy, so the request
    // goes direct.
    if (setting < 0 || setting > proxy_setting_named) {
        return DispatchResult::failed();
    }
    if (setting != proxy_setting_named) {
        proxy_.clear();
        proxy_bypass_.clear();
        return DispatchResult::done();
    }
    // A named setting without a server fails, as does CR, LF or NUL in the server or the bypass
    // list.
    std::string server = a.size() > 1 ? to_wire(a[1]) : std::string();
    std::string bypass = a.size() > 2 ? to_wire(a[2]) : std::string();
    if (server.empty() || has_line_break_or_nul(server) || has_line_break_or_nul(bypass)) {
        return DispatchResult::failed();
    }
    // The bypass list separates hosts by ";"; libcurl wants ",".
    for (char& c : bypass) {
        if (c == ';') {
            c = ',';
        }
    }
    // The fields are assigned only after every check has passed, so a failed call keeps the
    // previous proxy settings.
    proxy_ = std::move(server);
    proxy_bypass_ = std::move(bypass);
    return DispatchResult::done();
}

DispatchResult HttpRequestComponent::set_proxy_credentials(MemberAccess,
                                                           std::span<const Variant> a) {
    // Flag 0 stores server credentials and 1 stores proxy credentials; any other flag fails and
    // leaves both as they were.
    TransferCredentials credentials{to_wire(a[0]), to_wire(a[1])};
    switch (variant_to_integer(a[2])) {
        case 0:
            server_credentials_ = std::move(credentials);
            return DispatchResult::done();
        case 1:
            proxy_credentials_ = std::move(credentials);
            return DispatchResult::done();
        default:
            return DispatchResult::failed();
    }
}

DispatchResult HttpRequestComponent::open(MemberAccess, std::span<const Variant> a) {
    // The state is cleared first and failure_ is preset to not_requestable. Each early return
    // therefore leaves no stale request or response, and FailureReason explains the failure.
    opened_ = false;
    failure_ = RequestFailure::not_requestable;
    header_lines_.clear();
    response_.reset();
    std::string method = to_wire(a[0]);
    // The address as given is kept, so the CR, LF and NUL check applies to the caller's text, not
    // only to what address_for_request makes of it.
    const std::string given = to_wire(a[1]);
    std::string url = address_for_request(given);
    // Only synchronous exchanges are supported; a true third argument makes Open fail.
    const bool asynchronous = a.size() > 2 && variant_to_bool(a[2]);
    if (asynchronous || !is_http_token(method) || has_line_break_or_nul(given) ||
        !is_requestable_url(url)) {
        return DispatchResult::failed();
    }
    method_ = std::move(method);
    url_ = std::move(url);
    opened_ = true;
    failure_ = RequestFailure::none;
    return DispatchResult::done();
}

DispatchResult HttpRequestComponent::option(MemberAccess access, std::span<const Variant> a) {
    const int32_t index = variant_to_integer(a[0]);
    // A read takes exactly the index, and a write takes the index and the value.
    if (access == MemberAccess::property_get) {
        if (a.size() != 1) {
            return DispatchResult::failed();
        }
        if (index == option_follow_redirects) {
            return DispatchResult::done(Variant::from_bool(follow_redirects_));
        }
        if (index == option_certificate_errors) {
            return DispatchResult::done(Variant::from_integer(certificate_errors_ignored_));
        }
        // The final address is readable only once a Send has produced a response. Index 1 cannot
        // be written: the write path fails on it.
        if (index == option_url && response_) {
            return DispatchResult::done(Variant::from_utf16(utf8_to_utf16(response_->final_url)));
        }
        return DispatchResult::failed();
    }
    if (a.size() != 2) {
        return DispatchResult::failed();
    }
    if (index == option_follow_redirects) {
        follow_redirects_ = variant_to_bool(a[1]);
        return DispatchResult::done();
    }
    if (index == option_certificate_errors) {
        // The value is stored as given; send decides which bits matter.
        certificate_errors_ignored_ = variant_to_integer(a[1]);
        return DispatchResult::done();
    }
    return DispatchResult::failed();
}

DispatchResult HttpRequestComponent::set_request_header(MemberAccess, std::span<const Variant> a) {
    // Lines are kept until the next Open clears them, so a second Send without a new Open repeats
    // them.
    if (!opened_) {
        return DispatchResult::failed();
    }
    const std::string name = to_wire(a[0]);
    // Control bytes in a value would split or corrupt the request: each goes out as "%XX", as an
    // address would carry it, and the other lines stay as they are.
    const std::string value = percent_encode(to_wire(a[1]), PercentRule::header_value);
    // The name must be an HTTP token, so a name holding a space or colon fails and adds no line.
    if (!is_http_token(name)) {
        return DispatchResult::failed();
    }
    // "Name;" is libcurl's header-list spelling for a header with an empty value.
    header_lines_.push_back(value.empty() ? name + ";" : name + ": " + value);
    return DispatchResult::done();
}

DispatchResult HttpRequestComponent::send(MemberAccess, std::span<const Variant> a) {
    // The previous response is dropped first, so a failed Send leaves every response read failing.
    response_.reset();
    if (!opened_) {
        failure_ = RequestFailure::not_requestable;
        return DispatchResult::failed();
    }

    TransferRequest request;
    request.method = method_;
    request.url = url_;
    request.header_lines = header_lines_;
    // An omitted or empty argument sends no body. A byte array is sent as its raw bytes, and any
    // other value is sent as UTF-8 text.
    if (!a.empty() && !a[0].is_empty()) {
        if (const Bytes* bytes = a[0].bytes()) {
            request.body = std::string(bytes->view());
        } else {
            request.body = to_wire(a[0]);
        }
    }
    request.timeouts = timeouts_;
    request.follow_redirects = follow_redirects_;
    // libcurl checks the chain, dates and usage in one switch; it goes off only when the
    // caller ignores all three kinds.
    const int32_t chain_errors =
        ignore_unknown_authority | ignore_wrong_usage | ignore_invalid_date;
    // Example: 0x3300 masked with 0x2300 gives 0x2300, equal to chain_errors, so the peer is not
    // verified. Ignoring only 0x0100 gives 0x0100, so the peer is still verified.
    request.verify_peer = (certificate_errors_ignored_ & chain_errors) != chain_errors;
    // Host-name checking is a separate switch, turned off only by the 0x1000 bit.
    request.verify_host = (certificate_errors_ignored_ & ignore_name_mismatch) == 0;
    request.proxy = proxy_;
    request.proxy_bypass = proxy_bypass_;
    request.proxy_credentials = proxy_credentials_;
    request.server_credentials = server_credentials_;

    if (!session_) {
        session_ = std::make_unique<CurlSession>();
    }
    response_ = session_->perform(request);
    // failure_ is taken from the session after every Send, whether or not a response came.
    failure_ = session_->last_failure();
    return response_ ? DispatchResult::done() : DispatchResult::failed();
}

// This read, like GetallResponseHeaders, Status and ResponseHeaderBytes, fails when no response is
// held.
DispatchResult HttpRequestComponent::response_body(MemberAccess, std::span<const Variant>) {
    if (!response_) {
        return DispatchResult::failed();
    }
    return DispatchResult::done(Variant::from_bytes(Bytes(response_->body)));
}

DispatchResult HttpRequestComponent::response_headers(MemberAccess, std::span<const Variant>) {
    if (!response_) {
        return DispatchResult::failed();
    }
    return DispatchResult::done(Variant::from_utf16(utf8_to_utf16(response_->header_block)));
}

DispatchResult HttpRequestComponent::status(MemberAccess, std::span<const Variant>) {
    if (!response_) {
        return DispatchResult::failed();
    }
    return DispatchResult::done(Variant::from_integer(response_->status));
}

// Readable at any time, even without a response, since it tells why there is none.
DispatchResult HttpRequestComponent::failure_reason(MemberAccess, std::span<const Variant>) {
    return DispatchResult::done(Variant::from_integer(static_cast<int32_t>(failure_)));
}

// The header block exactly as it arrived, for callers that must not lose a byte of it.
DispatchResult HttpRequestComponent::response_header_bytes(MemberAccess, std::span<const Variant>) {
    if (!response_) {
        return DispatchResult::failed();
    }
    return DispatchResult::done(Variant::from_bytes(Bytes(response_->header_block)));
}

}  // namespace

// call_once registers the component once, even when several threads make the first call at the
// same time.
void provide_http_request_component() {
    static std::once_flag once;
    std::call_once(once,
                   [] { provide_component(http_request_class, make_http_request_component); });
}

std::shared_ptr<Component> make_http_request_component() {
    return std::make_shared<HttpRequestComponent>();
}

}  // namespace vintrel
