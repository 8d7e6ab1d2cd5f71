/*
 * Undoes gzip and deflate codings of a whole body once it has arrived. decode_body reads the
 * coding from the header block, picks zlib's framing for it, and inflates in 64 KiB pieces. A body
 * that grows past max_response_body_bytes or ends early is refused. Empty bodies and codings it
 * does not know are left as they are.
 */
#include "ContentCoding.h"

#include <zlib.h>

#include <memory>
#include <optional>
#include <string_view>

#include "vintrel/http/Transfer.h"
#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

// The value of the response's Content-Encoding line, trimmed and in lower case; empty when
// there is none.
std::string content_coding(const std::string& header_block) {
    std::string_view rest = header_block;
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        // A last line with no CRLF is taken whole and empties the rest. Only the first
        // Content-Encoding line is read.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        if (!starts_with_ignoring_case(line, "content-encoding:")) {
            continue;
        }
        line.remove_prefix(std::string_view("content-encoding:").size());
        std::string coding;
        for (const char c : line) {
            if (c != ' ' && c != '\t') {
                // Spaces are dropped anywhere in the value, so " GZip" gives "gzip", while "gzip,
                // br" gives "gzip,br", which matches no coding and passes through.
                coding += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
            }
        }
        return coding;
    }
    return {};
}

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Inflates `input` with zlib's `window_bits` framing; nothing when it is corrupt, cut short or
// larger than the body limit.
std::optional<std::string> inflated(const std::string& input, int window_bits) {
    z_stream stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) {
        return std::nullopt;
    }
    // Calls inflateEnd on every return after a successful init.
    const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
    std::string output;
    char buffer[64 * 1024];
    // zlib's next_in is not const, but inflate only reads the input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            return std::nullopt;
        }
        output.append(buffer, sizeof(buffer) - stream.avail_out);
        // The check follows each piece, so output grows at most 64 KiB past the limit before it is
        // refused.
        if (static_cast<int64_t>(output.size()) > max_response_body_bytes) {
            return std::nullopt;
        }
        if (result == Z_STREAM_END) {
            return output;
        }
        // All input is used and the buffer was not filled, so no further call can reach the end
        // marker.
        if (stream.avail_in == 0 && stream.avail_out != 0) {
            return std::nullopt;  // the stream ends before its end marker
        }
    }
}

}  // namespace

bool decode_body(const std::string& header_block, std::string& body) {
    const std::string coding = content_coding(header_block);
    std::optional<std::string> decoded;
    // An empty body, such as a HEAD answer that carries a Content-Encoding line, needs no
    // decoding.
    if (body.empty()) {
        return true;
    }
    if (coding == "gzip" || coding == "x-gzip") {
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
        decoded = inflated(body, 16 + MAX_WBITS);
    } else if (coding == "deflate") {
        decoded = inflated(body, MAX_WBITS);
        if (!decoded) {
            // Negative window bits read raw deflate with no zlib wrapper, for deflate bodies sent
            // without one.
            decoded = inflated(body, -MAX_WBITS);
        }
    } else {
        return true;
    }
    if (!decoded) {
        return false;
    }
    body = std::move(*decoded);
    return true;
}

}  // namespace vintrel
