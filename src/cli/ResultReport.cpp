/*
 * Builds vintrel-resolve's output lines as strings without line ends: a failure line for standard
 * error, a JSON object per address, and a line per HTTP exchange under --verbose. Both result
 * lines take their reason from reason_of. Every text from the user or the network is escaped by
 * printable_address, terminal_safe or json_string before it is joined in.
 */
#include "ResultReport.h"

#include "TerminalText.h"
#include "vintrel/resolver/AddressBytes.h"

namespace vintrel {

namespace {

// An outcome with neither a direct address nor a failure record still gets a reason: "no result".
std::string reason_of(const ResolutionOutcome& outcome) {
    return outcome.failure() ? cause_text(*outcome.failure()) : std::string("no result");
}

}  // namespace

// The address as the wire would carry it, escaped ("%XX"); the reason as plain text.
std::string failure_line(std::string_view address, const ResolutionOutcome& outcome) {
    std::string line = printable_address(address) + ": ";
    if (outcome.failure()) {
        line += step_name(outcome.failure()->step);
        line += ": ";
    }
    line += terminal_safe(reason_of(outcome));
    return line;
}

std::string json_result_line(std::string_view address, const ResolutionOutcome& outcome,
                             int64_t milliseconds, const DownloadReport* download,
                             const Aria2Answer* aria2) {
    std::string line = "{\"address\":" + json_string(address);
    // A download report wins over an aria2 answer when both are passed. Neither counts unless the
    // address resolved, so an unresolved outcome reaches the last branch.
    if (outcome.resolved() && download) {
        line += download->saved ? ",\"ok\":true" : ",\"ok\":false";
        line += ",\"direct_address\":" + json_string(outcome.direct_address());
        if (!download->saved) {
            line += ",\"step\":\"download\",\"reason\":" + json_string(download->reason);
        }
        // Named whether or not the file was saved, so a kept .part appears on a failed line too.
        if (!download->path.empty()) {
            line += ",\"file\":" + json_string(download->path);
        }
    } else if (outcome.resolved() && aria2) {
        line += aria2->ok() ? ",\"ok\":true" : ",\"ok\":false";
        line += ",\"direct_address\":" + json_string(outcome.direct_address());
        if (aria2->ok()) {
            line += ",\"gid\":" + json_string(aria2->result);
        } else {
            line += ",\"step\":\"aria2\",\"reason\":" + json_string(aria2->problem);
        }
    } else if (outcome.resolved()) {
        line += ",\"ok\":true,\"direct_address\":" + json_string(outcome.direct_address());
    } else {
        line += ",\"ok\":false,\"step\":";
        // The step is JSON null when there is no failure record, e.g.
        // {"address":"A","ok":false,"step":null,"reason":"no result","ms":3}.
        line += outcome.failure() ? json_string(step_name(outcome.failure()->step)) : "null";
        line += ",\"reason\":" + json_string(reason_of(outcome));
    }
    return line + ",\"ms\":" + std::to_string(milliseconds) + "}";
}

std::string exchange_line(const ExchangeRecord& record) {
    std::string line = terminal_safe(record.method) + " " + terminal_safe(record.url) + " -> ";
    if (record.failure.empty()) {
        line += std::to_string(record.status);
    } else {
        line += "failed (" + terminal_safe(record.failure) + ")";
    }
    line += ", " + std::to_string(record.body_bytes) + " bytes, " +
            std::to_string(record.milliseconds) + " ms, ";
    switch (record.connection) {
        case ConnectionUse::none:
            line += "no connection";
            break;
        case ConnectionUse::new_connection:
            line += "new connection";
            break;
        case ConnectionUse::reused:
            line += "reused connection";
            break;
    }
    return line;
}

}  // namespace vintrel
