// merge_cookies over two arbitrary cookie strings: no crash or sanitizer report, and the
// merged string keeps the promises of the cookie bookkeeping.
#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <string>

#include "FuzzCheck.h"
#include "vintrel/http/CookieMerge.h"

namespace vintrel {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const Text old_cookies(input.ConsumeRandomLengthString(512));
    const Text given_new(input.ConsumeRemainingBytesAsString());

    Text cookies = old_cookies;
    Text new_cookies = given_new;
    const Text merged = merge_cookies(cookies, new_cookies);

    FUZZ_CHECK(merged == cookies);
    FUZZ_CHECK(new_cookies == remove_spaces(given_new));
    FUZZ_CHECK(find_text(new_cookies, " ") == -1);

    // The separators are "; " and nothing else holds a space; no entry ends in "=deleted".
    const TextArray entries = split_text(merged, "; ");
    std::set<std::string> seen;
    for (const Text& entry : entries) {
        FUZZ_CHECK(find_text(entry, " ") == -1);
        FUZZ_CHECK(!entry.str().ends_with("=deleted"));
        FUZZ_CHECK(seen.insert(entry.str()).second);
    }
    // An entry of the merge comes from one of the two strings.
    const TextArray old_entries = split_text(remove_spaces(old_cookies), ";");
    const TextArray new_entries = split_text(new_cookies, ";");
    for (const Text& entry : entries) {
        FUZZ_CHECK(find_in_text_array(new_entries, entry) != -1 ||
                   find_in_text_array(old_entries, entry) != -1);
    }
    return 0;
}

}  // namespace vintrel
