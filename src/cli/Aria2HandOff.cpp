/*
 * Turns a resolved outcome into an Aria2Entry, which is then written either as lines of an aria2
 * input file or as the body of an aria2.addUri call. Aria2Rpc posts such bodies through
 * web_request, with redirects suppressed, and reads the JSON answer. A transport failure, a
 * non-object answer, an "error" object, a null result, or (for addUri only) a result that is not
 * hex each become a problem text. rpc_call puts the secret's "token:" first in the params array,
 * ahead of the method's own parameters. is_aria2_rpc_url vets the address an Aria2Rpc is built
 * with.
 */
#include "Aria2HandOff.h"

#include <algorithm>
#include <chrono>

#include "TerminalText.h"
#include "vintrel/download/FileName.h"
#include "vintrel/http/HttpAddress.h"
#include "vintrel/http/WebRequest.h"
#include "vintrel/json/JsonObject.h"
#include "vintrel/json/ScriptBudget.h"
#include "vintrel/resolver/AddressBytes.h"
#include "vintrel/text/AsciiText.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// Reading one short answer never takes long; a hostile one is stopped here.
constexpr std::chrono::milliseconds answer_script_budget{1000};
// aria2's GIDs are 16 hex digits; anything of this shape is taken.
constexpr size_t longest_gid = 64;

// A line of aria2's input file ends at a line break, so no control character may stand in one.
bool fits_one_line(std::string_view line) {
    // Tab is let through because it cannot end a line. Every other byte below 0x20, and DEL, is
    // refused. Example: "X-A: b\r\nout=x" fails on the CR, so it cannot smuggle an "out=" line
    // into the input file.
    return is_valid_utf8(line) && std::none_of(line.begin(), line.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return (byte < 0x20 && byte != '\t') || byte == 0x7F;
           });
}

bool is_gid(std::string_view text) {
    // One to 64 hex digits of either case: "2089b05ecca3d829" passes, while "" or "abc-1" does
    // not.
    return !text.empty() && text.size() <= longest_gid &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Plain words for a web_request failure, shown after "cannot reach aria2 at URL: ".
std::string failure_words(RequestFailure failure) {
    switch (failure) {
        case RequestFailure::none:
            break;
        case RequestFailure::not_requestable:
            return "the address cannot be requested";
        case RequestFailure::name_not_resolved:
            return "host name not resolved";
        case RequestFailure::cannot_connect:
            return "cannot connect";
        case RequestFailure::tls_failure:
            return "TLS failure";
        case RequestFailure::timed_out:
            return "timed out";
        case RequestFailure::too_many_redirects:
            return "too many redirects";
        case RequestFailure::refused_address:
            return "not a public address";
        case RequestFailure::insecure_redirect:
        case RequestFailure::transfer_failed:
            return "transfer failed";
    }
    // RequestFailure::none breaks out of the switch to land here, as would any value outside the
    // listed ones.
    return "no answer";
}

std::string json_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items) {
        // out holds only "[" until the first item is written, so a size above 1 means a comma is
        // due. {"a","b"} gives ["a","b"], each item escaped by json_string, and an empty vector
        // gives [].
        if (out.size() > 1) {
            out += ',';
        }
        out += json_string(item);
    }
    return out + "]";
}

}  // namespace

Aria2EntryResult aria2_entry(const ResolutionOutcome& outcome) {
    // Only a resolved outcome whose direct address is http or https gets an entry.
    if (!outcome.resolved() || !is_http_address(outcome.direct_address())) {
        return {std::nullopt, "the direct address is not http or https"};
    }
    Aria2Entry entry;
    entry.uri = address_for_wire(outcome.direct_address());
    for (const std::string& line : outcome.file_request_headers()) {
        // One bad header line refuses the whole entry rather than being dropped, so aria2 gets
        // every header line or no entry at all.
        if (!fits_one_line(line)) {
            return {std::nullopt, "a header line for the file server holds a control character"};
        }
        entry.header_lines.push_back(line);
    }
    // Without a name, out stays empty and both writers leave the out option away.
    if (const std::string name = name_from_address(outcome.direct_address()); !name.empty()) {
        entry.out = safe_file_name(name);
    }
    return {std::move(entry), {}};
}

std::string aria2_input_lines(const Aria2Entry& entry) {
    std::string lines = entry.uri + "\n";
    for (const std::string& header : entry.header_lines) {
        lines += "  header=" + header + "\n";
    }
    if (!entry.out.empty()) {
        lines += "  out=" + entry.out + "\n";
    }
    return lines;
}

namespace {

// The method is inserted without escaping, so only the fixed names used in this file pass through
// here. With secret "s" and params ["u"], the call is
// {"jsonrpc":"2.0","id":"vintrel","method":"aria2.addUri","params":["token:s",["u"]]}.
std::string rpc_call(std::string_view method, std::string_view secret, std::string params) {
    std::string call =
        R"({"jsonrpc":"2.0","id":"vintrel","method":")" + std::string(method) + R"(","params":[)";
    if (!secret.empty()) {
        call += json_string("token:" + std::string(secret));
        // The comma goes in only when params follow. getVersion therefore gives ["token:s"] with a
        // secret, and [] without one.
        call += params.empty() ? "" : ",";
    }
    return call + params + "]}";
}

}  // namespace

std::string aria2_add_uri_call(const Aria2Entry& entry, std::string_view secret) {
    // "header" is always sent, as [] when there are no lines, while "out" is sent only when a name
    // was found. The params become [["uri"],{"header":[...],"out":"..."}].
    std::string options = "{\"header\":" + json_array(entry.header_lines);
    if (!entry.out.empty()) {
        options += ",\"out\":" + json_string(entry.out);
    }
    options += "}";
    return rpc_call("aria2.addUri", secret, json_array({entry.uri}) + "," + options);
}

Aria2Rpc::Aria2Rpc(std::string url, std::string secret, int32_t timeout_seconds)
    : url_(std::move(url)), secret_(std::move(secret)), timeout_seconds_(timeout_seconds) {}

Aria2Answer Aria2Rpc::check() const {
    // getVersion's result is not a GID, so false asks call() only to check that a result is
    // present.
    return call(rpc_call("aria2.getVersion", secret_, {}), false);
}

Aria2Answer Aria2Rpc::add(const Aria2Entry& entry) const {
    return call(aria2_add_uri_call(entry, secret_), true);
}

// The checks run in a fixed order and the first failure wins. They are: transport failure, an
// answer that is empty or not a JSON object, an "error" object, a null result, and finally (for
// addUri) a result that is not a GID.
Aria2Answer Aria2Rpc::call(const std::string& body, bool expects_gid) const {
    const Bytes request_body(body);
    Text headers("Content-Type: application/json");
    int32_t status = 0;
    WebRequestReport report;
    const Bytes answer = web_request(Text(url_), {.method = method_post,
                                                  .headers = &headers,
                                                  .status_code = &status,
                                                  .suppress_redirects = true,
                                                  .post_bytes = &request_body,
                                                  .timeout_seconds = timeout_seconds_,
                                                  .report = &report});
    const std::string where = "aria2 at " + url_;
    if (report.failure != RequestFailure::none) {
        return {{}, "cannot reach " + where + ": " + failure_words(report.failure)};
    }
    const ScriptBudget budget(answer_script_budget);
    JsonObject json;
    // The HTTP status goes into the message only; it is never checked. An answer with any status
    // that parses as a JSON object goes on to the checks below.
    if (answer.empty() || !json.parse(bytes_to_text(answer)) ||
        json.value_type() != json_type_object) {
        return {{},
                where + " gave no JSON-RPC answer (HTTP status " + std::to_string(status) + ")"};
    }
    // A JSON-RPC error object is present. An "Unauthorized" message (in any case) gets a hint: a
    // missing secret when none was given, or a wrong one when one was.
    if (json.value_type("error") == json_type_object) {
        const std::string message = text_to_utf8(json.get_text("error.message"));
        std::string problem =
            "aria2 refused the call: " + (message.empty() ? "no reason" : message);
        if (equals_ignoring_case(message, "Unauthorized")) {
            problem += secret_.empty() ? " (it needs --aria2-secret)" : " (wrong --aria2-secret)";
        }
        return {{}, problem};
    }
    // This is tested before expects_gid, so check() also fails when the result is null.
    if (json.value_type("result") == json_type_null) {
        return {{}, where + " answered without a result"};
    }
    if (!expects_gid) {
        return {{}, {}};
    }
    const std::string gid = text_to_utf8(json.get_text("result"));
    if (!is_gid(gid)) {
        return {{}, where + " answered without a GID"};
    }
    return {gid, {}};
}

bool is_aria2_rpc_url(std::string_view url) {
    std::string_view rest;
    // The scheme matches in any letter case; rest is the text after "://".
    if (starts_with_ignoring_case(url, "http://")) {
        rest = url.substr(7);
    } else if (starts_with_ignoring_case(url, "https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    // The whole url, scheme included, must be bytes 0x21 to 0x7E: no blanks, no control bytes, no
    // non-ASCII.
    const bool printable = std::all_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    return printable && !host.empty() && host.find('@') == std::string_view::npos;
}

}  // namespace vintrel
