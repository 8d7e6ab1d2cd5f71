// What a download reads from the head of the response a transfer ended on: Content-Disposition,
// validators, lengths, ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vintrel/http/Transfer.h"

namespace vintrel {

struct ResponseHead {
    int32_t status = 0;
    std::optional<std::string> content_disposition;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    std::optional<std::string> content_range;
    std::optional<uint64_t> content_length;
    bool accepts_ranges = false;

    // A strong ETag, else Last-Modified ("" for neither): what If-Range may carry, and what
    // tells one file from another.
    [[nodiscard]] std::string validator() const;
};

// The fields of a header block (a later line of the same name wins).
[[nodiscard]] ResponseHead read_response_head(int32_t status, std::string_view header_block);

}  // namespace vintrel
