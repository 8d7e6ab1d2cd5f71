/*
 * Classifies addresses by their scheme prefix in any letter case, and finds one field in a header
 * block. Unlike for_each_header, header_field splits the block only at CR LF and trims spaces and
 * tabs with its own helper.
 */
#include "vintrel/http/HttpAddress.h"

#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool is_http_address(std::string_view address) {
    // Every https address also passes, so this accepts both schemes.
    return starts_with_ignoring_case(address, "http://") || is_https_address(address);
}

bool is_https_address(std::string_view address) {
    return starts_with_ignoring_case(address, "https://");
}

std::optional<std::string_view> header_field(std::string_view header_block, std::string_view name) {
    while (!header_block.empty()) {
        const size_t end = header_block.find("\r\n");
        const std::string_view line = header_block.substr(0, end);
        // A last line without CR LF is still examined; the empty remainder then ends the loop.
        header_block.remove_prefix(end == std::string_view::npos ? header_block.size() : end + 2);
        const size_t colon = line.find(':');
        // The first line whose trimmed name matches wins; a line with no colon, such as the status
        // line, is skipped.
        if (colon != std::string_view::npos &&
            equals_ignoring_case(trimmed(line.substr(0, colon)), name)) {
            return trimmed(line.substr(colon + 1));
        }
    }
    return std::nullopt;
}

}  // namespace vintrel
