// Content codings of a response body, undone after the exchange: libcurl decodes only when it
// sends an Accept-Encoding line, and then refuses codings it does not know, which must pass
// through as they are.
#pragma once

#include <string>

namespace vintrel {

// Decodes `body` in place when the header block names Content-Encoding gzip (or x-gzip) or
// deflate (zlib-wrapped or raw); any other coding leaves it as it is. False when a compressed
// body cannot be decoded or decodes past max_response_body_bytes.
[[nodiscard]] bool decode_body(const std::string& header_block, std::string& body);

}  // namespace vintrel
