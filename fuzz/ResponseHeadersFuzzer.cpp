// The header-block handling of the web request over an arbitrary response header block: the
// set-cookie spelling, header_name and header_value of every line, the cookie collection and
// the merge that follows it. No crash or sanitizer report, and the cut of each line holds.
#include <string_view>

#include "FuzzCheck.h"
#include "vintrel/http/CookieMerge.h"
#include "vintrel/http/WebRequest.h"

namespace vintrel {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Text block(std::string_view(reinterpret_cast<const char*>(data), size));
    const Text headers = replace_text(block, "Set-Cookie", "Set-Cookie", false);
    FUZZ_CHECK(headers.size() == block.size());

    bool any_cookie_line = false;
    for (const Text& line : split_text(headers, "\r\n")) {
        const Text name = header_name(line);
        const Text value = header_value(line);
        const int32_t colon = find_text(line, ":");
        if (colon == -1) {
            FUZZ_CHECK(name.empty() && value.empty());
        } else {
            FUZZ_CHECK(find_text(name, ":") == -1);
            FUZZ_CHECK(name.size() + value.size() < line.size());
        }
        any_cookie_line |= find_text(line, "Set-Cookie") != -1;
    }

    Text returned_cookies = collect_cookies(headers);
    if (!any_cookie_line) {
        FUZZ_CHECK(returned_cookies.empty());
    }
    Text cookies("session=1; gone=deleted");
    (void)merge_cookies(cookies, returned_cookies);
    return 0;
}

}  // namespace vintrel
