// RegexObject with pattern, flags and subject from the input: no crash, sanitizer report or
// hang; every reported position points at the bytes of its match in the subject.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "FuzzCheck.h"
#include "vintrel/regex/RegexObject.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// A match reported at a byte position must be those bytes of the subject; checked where the
// subject's bytes survive the trip through UTF-16, since elsewhere "?" stands for them.
void check_at(const Text& subject, const Text& found, int32_t position, bool exact) {
    if (position == -1) {
        return;
    }
    FUZZ_CHECK(position >= 0 && position <= subject.size());
    if (exact) {
        FUZZ_CHECK(text_mid(subject, position + 1, found.size()) == found);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const uint8_t flags = input.ConsumeIntegral<uint8_t>();
    const SearchOptions options{.case_sensitive = (flags & 1) != 0,
                                .multiline = (flags & 2) != 0,
                                .global = (flags & 4) != 0,
                                .quote_marked = (flags & 8) != 0};
    const Text pattern(input.ConsumeRandomLengthString(256));
    const Text subject(input.ConsumeRemainingBytesAsString());
    const bool exact = utf16_to_cp936(cp936_to_utf16(subject.bytes())) == subject.bytes();

    RegexObject regex;
    const bool searched = regex.search(pattern, subject, options);
    const int32_t count = regex.match_count();
    FUZZ_CHECK(count >= 0);
    FUZZ_CHECK(searched || count == 0);
    if (!options.global) {
        FUZZ_CHECK(count <= 1);
    }
    const int32_t groups = regex.submatch_count();
    for (int32_t n = 1; n <= std::min(count, 64); ++n) {
        int32_t position = -2;
        const Text found = regex.match_text(n, &position);
        FUZZ_CHECK(position >= 0);
        check_at(subject, found, position, exact);
        for (int32_t g = 1; g <= std::min(groups, 16); ++g) {
            int32_t group_position = -2;
            const Text group = regex.submatch_text(n, g, &group_position);
            FUZZ_CHECK(group_position >= -1);
            check_at(subject, group, group_position, exact);
        }
    }
    // Out-of-range numbers give the empty results.
    int32_t position = -2;
    FUZZ_CHECK(regex.match_text(count + 1, &position).empty() && position == -1);
    FUZZ_CHECK(regex.submatch_text(1, groups + 1).empty());
    (void)regex.replace("<$1|$&|$`|$'|$$|$99>");
    (void)regex.get_pattern();

    // A copy shares the matches and ends its own use of the component system.
    const RegexObject copy = regex.copy();
    FUZZ_CHECK(copy.match_count() == count);
    return 0;
}

}  // namespace vintrel
