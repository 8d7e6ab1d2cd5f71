// The text primitives over arbitrary bytes: no crash or sanitizer report, and the properties
// that the operations' rules imply.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "vintrel/text/Text.h"

namespace vintrel {

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

Text joined(const TextArray& members, const Text& delimiter) {
    std::string out;
    bool first = true;
    for (const Text& member : members) {
        if (!first) {
            out.append(delimiter.bytes());
        }
        out.append(member.bytes());
        first = false;
    }
    return Text(std::move(out));
}

void check_split(const Text& text, const Text& delimiter) {
    const TextArray members = split_text(text, delimiter);
    if (text.empty()) {
        FUZZ_CHECK(members.count() == 0);
        return;
    }
    if (delimiter.empty()) {
        FUZZ_CHECK(members.count() == 1 && members.member(1) == text);
        return;
    }
    // Joining gives the text back, except that a delimiter at the very end left no empty
    // last member behind.
    const Text back = joined(members, delimiter);
    if (back != text) {
        FUZZ_CHECK(concat_text(back, delimiter) == text);
    }
    FUZZ_CHECK(members.count() >= 1);
    // The walk of each member is the walk of the text, so no member holds the delimiter.
    for (const Text& member : members) {
        FUZZ_CHECK(find_text(member, delimiter) == -1);
    }
}

void check_find(const Text& text, const Text& sought, int32_t start, bool ignore_case) {
    const int32_t found = find_text(text, sought, start, ignore_case);
    if (found == -1) {
        // Nothing to replace, so nothing changes (replace_text always starts at byte 1).
        if (start <= 1) {
            FUZZ_CHECK(replace_text(text, sought, "#", !ignore_case) == text);
        }
        return;
    }
    // The empty text is found at 1, not at the start position.
    if (sought.empty()) {
        FUZZ_CHECK(found == 1);
        return;
    }
    FUZZ_CHECK(found >= 1 && found >= start && found <= text.size());
    const Text at = text_mid(text, found, sought.size());
    FUZZ_CHECK(at.size() == sought.size());
    if (!ignore_case) {
        FUZZ_CHECK(at == sought);
    } else if (!ends_with_lone_lead_byte(at.bytes())) {
        // (A lone lead byte at the end of `at` begins no occurrence there, as it did in `text`.)
        FUZZ_CHECK(find_text(at, sought, 1, true) == 1);
    }
    // An occurrence found from the start is found again from its own position.
    FUZZ_CHECK(find_text(text, sought, found, ignore_case) == found);
}

void check_replace(const Text& text, const Text& sought, const Text& replacement,
                   bool case_sensitive) {
    FUZZ_CHECK(replace_text(text, sought, sought, true) == text);
    const Text replaced = replace_text(text, sought, replacement, case_sensitive);
    if (!sought.empty() && find_text(replacement, sought, 1, !case_sensitive) == -1 &&
        find_text(text, sought, 1, !case_sensitive) != -1) {
        FUZZ_CHECK(replaced != text || replacement == sought);
    }
}

void check_spaces(const Text& text) {
    const Text trimmed = trim_spaces(text);
    const Text twice = trim_spaces(trimmed);
    // A lone lead byte at the end goes and the spaces before it stay, so only such a text
    // may need a second pass; after that nothing changes.
    if (!ends_with_lone_lead_byte(text.bytes())) {
        FUZZ_CHECK(twice == trimmed);
    }
    FUZZ_CHECK(trim_spaces(twice) == twice);
    FUZZ_CHECK(trimmed.size() <= text.size());
    FUZZ_CHECK(text.str().find(trimmed.str()) != std::string::npos);

    const Text removed = remove_spaces(text);
    FUZZ_CHECK(remove_spaces(removed) == removed);
    FUZZ_CHECK(find_text(removed, " ") == -1);
    FUZZ_CHECK(find_text(removed, "\xA1\xA1") == -1);  // the full-width space
    FUZZ_CHECK(trim_spaces(removed) == removed);
}

void check_cutting(const Text& text, int32_t start, int32_t count) {
    const Text left = text_left(text, count);
    const Text right = text_right(text, count);
    const Text mid = text_mid(text, start, count);
    FUZZ_CHECK(left.size() <= text.size() && right.size() <= text.size());
    FUZZ_CHECK(count <= 0 ? left.empty() : left.size() == std::min(count, text.size()));
    FUZZ_CHECK(text.str().starts_with(left.str()) && text.str().ends_with(right.str()));
    FUZZ_CHECK(mid.size() <= text.size());
    if (!mid.empty()) {
        FUZZ_CHECK(
            text.str().compare(static_cast<size_t>(start) - 1, mid.str().size(), mid.str()) == 0);
    }
}

void check_between(const Text& text, const Text& start_marker, const Text& end_marker,
                   int32_t start, bool ignore_case) {
    const Text between = text_between(text, start_marker, end_marker, start, ignore_case);
    FUZZ_CHECK(between.size() <= text.size());
    FUZZ_CHECK(between.empty() || text.str().find(between.str()) != std::string::npos);
}

void check_order(const Text& a, const Text& b) {
    FUZZ_CHECK(sign(compare_text(a, b)) == -sign(compare_text(b, a)));
    FUZZ_CHECK((compare_text(a, b) == 0) == (a == b));
    const Text both = concat_text(a, b);
    FUZZ_CHECK(both.size() == a.size() + b.size());
}

void check_number(double value) {
    const Text shown = number_to_text(value);
    FUZZ_CHECK(!shown.empty());
    if (!std::isfinite(value)) {
        return;
    }
    // Thirteen significant digits, to the nearest.
    const double back = std::strtod(shown.str().c_str(), nullptr);
    FUZZ_CHECK(std::fabs(back - value) <= std::fabs(value) * 1e-12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool flag = input.ConsumeBool();
    const int32_t start = input.ConsumeIntegralInRange<int32_t>(-3, 300);
    const int32_t count = input.ConsumeIntegralInRange<int32_t>(-3, 300);
    const double number = input.ConsumeFloatingPoint<double>();
    const Text other(input.ConsumeRandomLengthString(64));
    const Text third(input.ConsumeRandomLengthString(64));
    const Text text(input.ConsumeRemainingBytesAsString());

    check_split(text, other);
    check_find(text, other, start, flag);
    check_find(text, other, 1, !flag);
    check_replace(text, other, third, flag);
    check_spaces(text);
    check_cutting(text, start, count);
    check_between(text, other, third, start, flag);
    check_order(text, other);
    check_number(number);
    (void)number_to_text(count * 65537);
    (void)bytes_to_text(Bytes(std::string_view(reinterpret_cast<const char*>(data), size)));
    return 0;
}

}  // namespace vintrel
