// What a download reads from a response's header block: status, Location, Content-Disposition,
// validators, lengths, ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vintrel/http/Transfer.h"

namespace vintrel {

struct ResponseHead {
    long status = 0;
    std::optional<std::string> location;
    std::optional<std::string> content_disposition;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    std::optional<std::string> content_range;
    std::optional<uint64_t> content_length;
    bool accepts_ranges = false;

    // A strong ETag, else Last-Modified ("" for neither): what If-Range may carry.
    [[nodiscard]] std::string validator() const;
};

// Takes in one header line; a status line ("HTTP/...") starts a new response.
void read_header_line(ResponseHead& head, std::string_view line);

}  // namespace vintrel
