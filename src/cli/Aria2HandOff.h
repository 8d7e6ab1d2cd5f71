// Handing resolved addresses to aria2: as entries of its input file (aria2c -i), or to a running
// aria2 over its JSON-RPC interface (aria2.addUri). Either way aria2 gets the direct address,
// the header lines the file server expects and, when the address names one, the file's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vintrel/resolver/ResolutionOutcome.h"

namespace vintrel {

// One direct address as aria2 takes it.
struct Aria2Entry {
    std::string uri;                        // as a request line carries it: ASCII, no blanks
    std::vector<std::string> header_lines;  // "Name: value", in the order they were sent
    std::string out;                        // a safe file name; empty when the address has none
};

struct Aria2EntryResult {
    std::optional<Aria2Entry> entry;
    std::string problem;  // why there is none, in plain words
};

// The entry for a resolved outcome. Nothing that could break out of its line is let through:
// an address that is not http(s), or a header line holding a control character or bytes that
// are not UTF-8, gives a problem instead of an entry.
[[nodiscard]] Aria2EntryResult aria2_entry(const ResolutionOutcome& outcome);

// The entry's lines of an aria2 input file, each ending in "\n": the address, then indented
// "header=" lines and "out=".
[[nodiscard]] std::string aria2_input_lines(const Aria2Entry& entry);

// The JSON-RPC request that adds the entry: aria2.addUri with the secret's token (when there is
// a secret), the address, and the options "header" and "out".
[[nodiscard]] std::string aria2_add_uri_call(const Aria2Entry& entry, std::string_view secret);

// What a call to aria2 gave: the value of "result" as text (a GID for aria2.addUri), or why
// the call failed.
struct Aria2Answer {
    std::string result;
    std::string problem;

    [[nodiscard]] bool ok() const { return problem.empty(); }
};

// A running aria2 reached at its JSON-RPC address (http(s)://host:port/jsonrpc), directly: the
// user's proxy is for the file-sharing service, not for their own aria2.
class Aria2Rpc {
public:
    Aria2Rpc(std::string url, std::string secret, int32_t timeout_seconds);

    // Asks aria2 for its version, so that a wrong address or secret shows before any work.
    [[nodiscard]] Aria2Answer check() const;
    // Adds the entry; the answer's result is its GID.
    [[nodiscard]] Aria2Answer add(const Aria2Entry& entry) const;

private:
    [[nodiscard]] Aria2Answer call(const std::string& body, bool expects_gid) const;

    std::string url_;
    std::string secret_;
    int32_t timeout_seconds_;
};

// Whether `url` can name aria2's JSON-RPC interface: http or https, a host, printable ASCII
// without blanks.
[[nodiscard]] bool is_aria2_rpc_url(std::string_view url);

}  // namespace vintrel
