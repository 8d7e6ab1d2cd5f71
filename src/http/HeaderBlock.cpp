/*
 * Walks a header block split at LF and hands each line's trimmed name and value to a visitor until
 * the visitor returns false. find_header builds on this walk to return the value of the first line
 * whose name matches in any letter case.
 */
#include "vintrel/http/HeaderBlock.h"

#include "vintrel/text/AsciiText.h"

namespace vintrel {

void for_each_header(
    std::string_view block,
    const std::function<bool(std::string_view name, std::string_view value)>& visit) {
    while (!block.empty()) {
        const size_t end = block.find('\n');
        const std::string_view line = block.substr(0, end);
        // With no LF left, the whole remainder is consumed, which ends the loop after this line.
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
        const size_t colon = line.find(':');
        // Lines without a colon, such as a status line or a blank line, are skipped.
        if (colon == std::string_view::npos) {
            continue;
        }
        if (!visit(trim_blanks(line.substr(0, colon)), trim_blanks(line.substr(colon + 1)))) {
            return;
        }
    }
}

std::optional<std::string_view> find_header(std::string_view block, std::string_view name) {
    std::optional<std::string_view> found;
    for_each_header(block, [&](std::string_view line_name, std::string_view value) {
        if (equals_ignoring_case(line_name, name)) {
            found = value;
            // Returning false stops the walk, so the first matching line wins over any later
            // duplicate.
            return false;
        }
        return true;
    });
    return found;
}

}  // namespace vintrel
