// web_request: one exchange on a request object, steps in the order the object expects them.
#include "vintrel/http/WebRequest.h"

#include <limits>
#include <string_view>
#include <vector>

#include "HttpRequestComponent.h"
#include "vintrel/http/CookieMerge.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

const Text line_break("\r\n");

// Pairs initialise_components with end_components on every way out.
class ComponentUse {
public:
    ComponentUse() { initialise_components(); }
    ~ComponentUse() { end_components(); }
    ComponentUse(const ComponentUse&) = delete;
    ComponentUse& operator=(const ComponentUse&) = delete;
};

// The caller's variable, or a fresh one owned by the call when the argument was omitted.
template <typename Value>
class Argument {
public:
    // own_ is declared before value_, so it is already built when value_ binds to it. Copying is
    // deleted because a copy's value_ would still refer to the source's own_.
    explicit Argument(Value* given) : value_(given ? *given : own_) {}
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;
    Value& operator*() { return value_; }
    Value* operator->() { return &value_; }

private:
    Value own_{};
    Value& value_;
};

Variant integer(int32_t value) {
    return Variant::from_integer(value);
}

// Appends each default line whose name (with its colon) the text does not hold anywhere.
void complete_headers(Text& headers, const Text& url) {
    // Each check looks for the exact name with its colon anywhere in the text, so a value
    // containing it also counts. Example: given "X: 1", the result is "X: 1" followed by the
    // Accept, Referer, Accept-Language, User-Agent and Content-Type lines in that order.
    if (headers.empty()) {
        headers = Text("Accept: */*");
    } else if (find_text(headers, "Accept:") == -1) {
        headers = concat_text(headers, "\r\nAccept: */*");
    }
    if (find_text(headers, "Referer:") == -1) {
        headers = concat_text(headers, "\r\nReferer: ", url);
    }
    if (find_text(headers, "Accept-Language:") == -1) {
        headers = concat_text(headers, "\r\nAccept-Language: zh-cn");
    }
    if (find_text(headers, "User-Agent:") == -1) {
        headers = concat_text(headers,
                              "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    }
    if (find_text(headers, "Content-Type:") == -1) {
        headers = concat_text(headers, "\r\nContent-Type: application/x-www-form-urlencoded");
    }
}

// The completed header text cut at every "\r\n", byte by byte: a line that ends in a lead
// byte (an address ending in 0x80-0xFF) must not take the next line's CR as its trail byte.
std::vector<Text> header_lines_of(const Text& headers) {
    // A text without CR LF yields one line, and a trailing CR LF yields a final empty line, which
    // web_request skips.
    std::vector<Text> lines;
    std::string_view rest = headers.bytes();
    for (;;) {
        const size_t end = rest.find("\r\n");
        lines.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) {
            return lines;
        }
        rest.remove_prefix(end + 2);
    }
}

void set_request_header(const AutomationObject& request, const Text& line) {
    call_member(request, "SetRequestHeader",
                {Variant::from_text(header_name(line)), Variant::from_text(header_value(line))});
}

}  // namespace

int32_t timeout_milliseconds(int32_t timeout_seconds) {
    // Example: 0 or less gives 15000; 30 gives 30000. 3000000 gives 3e9, which is past 2147483647,
    // so the largest value is returned. The product is taken in double so that it cannot overflow
    // before the comparison.
    if (timeout_seconds < 1) {
        return 15000;
    }
    // A product past the 32-bit range is clamped to the largest time-out.
    const double product = static_cast<double>(timeout_seconds) * 1000.0;
    if (product >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(product);
}

Text header_name(const Text& line) {
    // Both helpers give empty text for a line with no colon.
    const int32_t colon = find_text(line, ":");
    if (colon == -1) {
        return {};
    }
    return trim_spaces(text_left(line, colon - 1));
}

Text header_value(const Text& line) {
    const int32_t colon = find_text(line, ":");
    if (colon == -1) {
        return {};
    }
    return trim_spaces(text_right(line, text_length(line) - colon));
}

// Each cookie is "; "-terminated before the last separator is cut off.
Text collect_cookies(const Text& returned_headers) {
    // Only lines containing "Set-Cookie" are used. For each, the text after "Set-Cookie:" up to a
    // ";" (or the whole rest when there is none) is trimmed and appended with "; ". The last two
    // characters are then cut.
    Text cookies;
    for (const Text& line : split_text(returned_headers, line_break)) {
        if (find_text(line, "Set-Cookie") == -1) {
            continue;
        }
        Text cookie;
        if (find_text(line, ";") == -1) {
            cookie = trim_spaces(replace_text(line, "Set-Cookie:", "", false));
        } else {
            cookie = trim_spaces(text_between(line, "Set-Cookie:", ";"));
        }
        cookies = concat_text(cookies, cookie, "; ");
    }
    return text_left(cookies, text_length(cookies) - 2);
}

// Drives the component through SetTimeouts, SetProxy, Open, Option, SetRequestHeader and Send,
// then reads the response. The member calls' results are not checked, so a failed step shows only
// as empty response values and, when asked for, in the report's failure.
Bytes web_request(const Text& url, const WebRequestArguments& arguments) {
    const ComponentUse component_use;

    int32_t method = arguments.method;
    // Out-of-range numbers fall back to GET, so the method_texts lookup stays within its three
    // entries.
    if (method < method_get || method > method_head) {
        method = method_get;
    }
    static const Text method_texts[] = {"GET", "POST", "HEAD"};  // by method number

    // Declared after component_use, so the handle goes before the component system ends.
    AutomationObject request;
    if (arguments.request_object) {
        // A caller's object is used as it is, keeping any settings it already holds.
        request = *arguments.request_object;
    } else {
        provide_http_request_component();
        if (!create_component(request, http_request_class)) {
            if (arguments.report) {
                *arguments.report = {.failure = RequestFailure::transfer_failed,
                                     .header_bytes = {},
                                     .final_url = {}};
            }
            return {};
        }
    }

    const Text empty;
    const Text& post_text = arguments.post_text ? *arguments.post_text : empty;
    const Text& proxy_address = arguments.proxy_address ? *arguments.proxy_address : empty;
    const Text& proxy_user = arguments.proxy_user ? *arguments.proxy_user : empty;
    const Text& proxy_password = arguments.proxy_password ? *arguments.proxy_password : empty;
    const Bytes no_bytes;
    const Bytes& post_bytes = arguments.post_bytes ? *arguments.post_bytes : no_bytes;
    // Omitted outputs get call-owned variables, so the steps below write results without null
    // checks.
    Argument<Text> cookies(arguments.cookies);
    Argument<Text> returned_cookies(arguments.returned_cookies);
    Argument<Text> headers(arguments.headers);
    Argument<Text> returned_headers(arguments.returned_headers);
    Argument<int32_t> status_code(arguments.status_code);

    // -1 leaves the object's time-outs as they are; any other value sets all four to the same
    // milliseconds.
    if (arguments.timeout_seconds != -1) {
        const int32_t milliseconds = timeout_milliseconds(arguments.timeout_seconds);
        call_member(request, "SetTimeouts",
                    {integer(milliseconds), integer(milliseconds), integer(milliseconds),
                     integer(milliseconds)});
    }

    if (compare_text(proxy_address, empty) != 0) {
        call_member(request, "SetProxy",
                    {integer(proxy_setting_named), Variant::from_text(proxy_address)});
        // Credentials are only sent together with a proxy; the flag defaults to the proxy's (1).
        if (compare_text(proxy_user, empty) != 0) {
            call_member(
                request, "SetProxyCredentials",
                {Variant::from_text(proxy_user), Variant::from_text(proxy_password),
                 integer(arguments.proxy_credentials_flag.value_or(credentials_for_proxy))});
        }
    }

    call_member(request, "Open",
                {Variant::from_text(method_texts[method]), Variant::from_text(url),
                 Variant::from_bool(false)});
    if (arguments.suppress_redirects) {
        write_property(request, "Option", integer(option_follow_redirects), integer(0));
    }
    // Every certificate error kind is ignored, which turns off both peer and host verification in
    // send.
    write_property(request, "Option", integer(option_certificate_errors),
                   integer(ignore_all_certificate_errors));

    // The completed headers are written back into the caller's variable when one was given.
    complete_headers(*headers, url);
    // Lines go out in call order, so the Cookie line precedes the completed header lines.
    if (!cookies->empty()) {
        call_member(request, "SetRequestHeader",
                    {Variant::from_text("Cookie"), Variant::from_text(*cookies)});
    }
    // A single line without CR LF is sent whole; otherwise each non-empty line is sent separately.
    if (headers->bytes().find("\r\n") == std::string_view::npos) {
        set_request_header(request, *headers);
    } else {
        for (const Text& line : header_lines_of(*headers)) {
            if (!line.empty()) {
                set_request_header(request, line);
            }
        }
    }

    // Bytes take priority: the text body is used only when no bytes were given.
    if (bytes_length(post_bytes) > 0) {
        call_member(request, "Send", {Variant::from_bytes(post_bytes)});
    } else {
        call_member(request, "Send", {Variant::from_text(post_text)});
    }

    Bytes body = variant_to_bytes(read_property(request, "ResponseBody"));
    *returned_headers = variant_to_text(read_property(request, "GetallResponseHeaders"));
    *returned_headers = replace_text(*returned_headers, "Set-Cookie", "Set-Cookie", false);
    *status_code = variant_to_integer(read_property(request, "Status"));

    if (arguments.report) {
        const Variant failure = read_property(request, "FailureReason");
        const int32_t number = variant_to_integer(failure);
        // A number outside 0 to transfer_failed, which the cast could not name, becomes
        // transfer_failed.
        arguments.report->failure =
            number >= 0 && number <= static_cast<int32_t>(RequestFailure::transfer_failed)
                ? static_cast<RequestFailure>(number)
                : RequestFailure::transfer_failed;
        arguments.report->header_bytes =
            std::string(variant_to_bytes(read_property(request, "ResponseHeaderBytes")).view());
        arguments.report->final_url =
            utf16_to_utf8(variant_to_utf16(read_property(request, "Option", integer(option_url))));
        // A status of 0 counts as a failure even when the component reported none.
        if (arguments.report->failure == RequestFailure::none && *status_code == 0) {
            arguments.report->failure = RequestFailure::transfer_failed;
        }
    }

    *returned_cookies = collect_cookies(*returned_headers);
    merge_cookies(*cookies, *returned_cookies);

    // The handle is cleared here, before component_use ends the component system on return.
    clear_handle(request);
    return body;
}

}  // namespace vintrel
