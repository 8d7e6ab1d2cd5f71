// Cookie merging. The merge and the duplicate removal keep the names and entries seen so far
// in hash sets rather than searching the lists they build: the results are the same as
// contains_cookie_name and find_in_text_array over those lists would give, but a response
// that sets thousands of cookies costs linear rather than quadratic time.
#include "vintrel/http/CookieMerge.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace vintrel {

namespace {

const Text entry_separator(";");
const Text joined_separator("; ");
const Text deleted_suffix("=deleted");

}  // namespace

Text merge_cookies(Text& cookies, Text& new_cookies) {
    cookies = remove_spaces(cookies);
    new_cookies = remove_spaces(new_cookies);

    TextArray merged = split_text(new_cookies, entry_separator);
    std::unordered_set<std::string> merged_names;
    for (const Text& entry : merged) {
        merged_names.insert(cookie_name(entry).str());
    }
    // Only the first old entry of a name gets in: the names appended so far block the rest.
    for (const Text& entry : split_text(cookies, entry_separator)) {
        if (merged_names.insert(cookie_name(entry).str()).second) {
            merged.append(entry);
        }
    }

    std::string joined;
    for (const Text& entry : merged) {
        if (compare_text(text_right(entry, deleted_suffix.size()), deleted_suffix) != 0) {
            joined.append(entry.bytes());
            joined.append(joined_separator.bytes());
        }
    }
    const Text with_last_separator(std::move(joined));
    cookies = text_left(with_last_separator,
                        text_length(with_last_separator) - text_length(joined_separator));
    cookies = remove_duplicates(cookies, joined_separator);
    return cookies;
}

Text cookie_name(const Text& entry) {
    const int32_t equals = find_text(entry, Text("="));
    if (equals == -1) {
        return trim_spaces(entry);
    }
    return trim_spaces(text_left(entry, equals - 1));
}

bool contains_cookie_name(const TextArray& entries, const Text& name) {
    for (int32_t n = 1; n <= entries.count(); ++n) {
        if (compare_text(cookie_name(entries.member(n)), name) == 0) {
            return true;
        }
    }
    return false;
}

Text remove_duplicates(const Text& text, const Text& separator) {
    const TextArray members = split_text(text, separator);
    std::unordered_set<std::string_view> seen;
    std::string output;
    for (const Text& member : members) {
        if (seen.insert(member.bytes()).second) {
            output.append(member.bytes());
            output.append(separator.bytes());
        }
    }
    const Text joined(std::move(output));
    return text_left(joined, text_length(joined) - text_length(separator));
}

int32_t find_in_text_array(const TextArray& array, const Text& text) {
    for (int32_t n = 1; n <= array.count(); ++n) {
        if (compare_text(array.member(n), text) == 0) {
            return n;
        }
    }
    return -1;
}

}  // namespace vintrel
