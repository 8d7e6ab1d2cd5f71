// The text operations. The scanning ones walk a text one character at a time, where a byte
// with the high bit set begins a two-byte character whatever follows it, and recognise a
// sought text only where it begins on a character boundary. Every scan is linear in the
// lengths of its arguments.
#include "vintrel/text/Text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

constexpr unsigned char space = 0x20;
constexpr unsigned char full_width_space_byte = 0xA1;  // 0xA1 0xA1 is the full-width space

unsigned char byte_at(std::string_view text, size_t i) {
    return static_cast<unsigned char>(text[i]);
}

bool is_lead_byte(unsigned char byte) {
    return (byte & 0x80) != 0;
}

// Length of the space character at offset i, or 0 when none begins there.
size_t space_length_at(std::string_view text, size_t i) {
    const unsigned char byte = byte_at(text, i);
    if (byte == space) {
        return 1;
    }
    if (byte == full_width_space_byte && i + 1 < text.size() &&
        byte_at(text, i + 1) == full_width_space_byte) {
        return 2;
    }
    return 0;
}

// Finds the occurrences of `sought` that begin on a character boundary. Knuth-Morris-Pratt
// over the bytes reports every occurrence in order; a character walk that only ever moves
// forward tells which of them begins on a boundary. Both are linear, so a whole scan of the
// text, however many calls of next() it takes, is linear too.
class CharacterSearch {
public:
    CharacterSearch(std::string_view text, std::string_view sought, bool ignore_case)
        : text_(text), ignore_case_(ignore_case), pattern_(sought), failure_(sought.size(), 0) {
        if (ignore_case_) {
            for (char& byte : pattern_) {
                byte = ascii_lower(byte);
            }
        }
        for (size_t i = 1, k = 0; i < pattern_.size(); ++i) {
            while (k > 0 && pattern_[i] != pattern_[k]) {
                k = failure_[k - 1];
            }
            if (pattern_[i] == pattern_[k]) {
                ++k;
            }
            failure_[i] = k;
        }
    }

    // The 0-based offset of the first occurrence at or after `from` that begins on a boundary
    // of the character walk starting exactly at `from`; npos when there is none. A byte
    // 0x80-0xFF that is the text's last byte ends the walk and begins no occurrence.
    size_t next(size_t from) const {
        const size_t n = text_.size();
        const size_t m = pattern_.size();
        if (m == 0 || from >= n || n - from < m) {
            return std::string_view::npos;
        }
        size_t walk = from;
        size_t matched = 0;
        for (size_t i = from; i < n;) {
            if (matched == 0) {
                i = skip_to_first_byte(i);
                if (n - i < m) {
                    break;
                }
            }
            const char byte = byte_for_comparison(i);
            while (matched > 0 && byte != pattern_[matched]) {
                matched = failure_[matched - 1];
            }
            if (byte == pattern_[matched]) {
                ++matched;
            }
            ++i;
            if (matched == m) {
                const size_t begin = i - m;
                while (walk < begin) {
                    walk += is_lead_byte(byte_at(text_, walk)) ? 2u : 1u;
                }
                if (walk == begin && !(begin + 1 == n && is_lead_byte(byte_at(text_, begin)))) {
                    return begin;
                }
                matched = failure_[m - 1];
            }
        }
        return std::string_view::npos;
    }

private:
    char byte_for_comparison(size_t i) const {
        return ignore_case_ ? ascii_lower(text_[i]) : text_[i];
    }

    // The first offset at or after i whose byte can begin an occurrence, or the text's length.
    size_t skip_to_first_byte(size_t i) const {
        const size_t n = text_.size();
        if (!ignore_case_) {
            const void* found = std::memchr(text_.data() + i, pattern_[0], n - i);
            return found ? static_cast<size_t>(static_cast<const char*>(found) - text_.data()) : n;
        }
        while (i < n && byte_for_comparison(i) != pattern_[0]) {
            ++i;
        }
        return i;
    }

    std::string_view text_;
    bool ignore_case_;
    std::string pattern_;
    std::vector<size_t> failure_;
};

// The 0-based offset where a search from the 1-based `start` begins.
size_t search_offset(int32_t start) {
    return start <= 1 ? 0 : static_cast<size_t>(start) - 1;
}

int32_t to_position(size_t offset) {
    return static_cast<int32_t>(offset) + 1;
}

}  // namespace

Text::Text(std::string_view bytes) : bytes_(bytes.substr(0, bytes.find('\0'))) {}

Text::Text(std::string&& bytes) : bytes_(std::move(bytes)) {
    const size_t zero = bytes_.find('\0');
    if (zero != std::string::npos) {
        bytes_.resize(zero);
    }
}

int32_t text_length(const Text& text) {
    return text.size();
}

Text text_left(const Text& text, int32_t count) {
    if (count <= 0) {
        return {};
    }
    return Text(text.bytes().substr(0, static_cast<size_t>(count)));
}

Text text_right(const Text& text, int32_t count) {
    if (count <= 0) {
        return {};
    }
    const std::string_view bytes = text.bytes();
    const size_t taken = std::min(bytes.size(), static_cast<size_t>(count));
    return Text(bytes.substr(bytes.size() - taken));
}

Text text_mid(const Text& text, int32_t start, int32_t count) {
    const std::string_view bytes = text.bytes();
    if (start < 1 || count <= 0 || static_cast<size_t>(start) > bytes.size()) {
        return {};
    }
    return Text(bytes.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(count)));
}

int32_t find_text(const Text& text, const Text& sought, int32_t start, bool ignore_case) {
    const size_t offset = search_offset(start);
    if (offset >= text.bytes().size()) {
        return -1;
    }
    if (sought.empty()) {
        return 1;
    }
    const size_t found = CharacterSearch(text.bytes(), sought.bytes(), ignore_case).next(offset);
    return found == std::string_view::npos ? -1 : to_position(found);
}

TextArray split_text(const Text& text, const Text& delimiter) {
    const std::string_view bytes = text.bytes();
    if (bytes.empty()) {
        return {};
    }
    if (delimiter.empty()) {
        return TextArray({text});
    }
    // One scan collects where the members end; the members are then built in a list of
    // exactly their number, instead of being moved at every growth of a larger list.
    const CharacterSearch search(bytes, delimiter.bytes(), false);
    std::vector<size_t> cuts;
    for (size_t found = 0; (found = search.next(found)) != std::string_view::npos;) {
        cuts.push_back(found);
        found += delimiter.bytes().size();
    }
    std::vector<Text> members;
    members.reserve(cuts.size() + 1);
    size_t begin = 0;
    for (size_t cut : cuts) {
        members.emplace_back(bytes.substr(begin, cut - begin));
        begin = cut + delimiter.bytes().size();
    }
    if (begin < bytes.size()) {
        members.emplace_back(bytes.substr(begin));
    }
    return TextArray(std::move(members));
}

Text replace_text(const Text& text, const Text& sought, const Text& replacement,
                  bool case_sensitive) {
    const std::string_view bytes = text.bytes();
    if (bytes.empty() || sought.empty()) {
        return text;
    }
    const CharacterSearch search(bytes, sought.bytes(), !case_sensitive);
    std::string result;
    size_t copied = 0;
    for (size_t found; (found = search.next(copied)) != std::string_view::npos;) {
        result.append(bytes.substr(copied, found - copied));
        result.append(replacement.bytes());
        copied = found + sought.bytes().size();
    }
    if (copied == 0) {
        return text;
    }
    result.append(bytes.substr(copied));
    return Text(std::move(result));
}

Text trim_spaces(const Text& text) {
    const std::string_view bytes = text.bytes();
    const size_t n = bytes.size();
    size_t begin = 0;
    while (begin < n) {
        const size_t length = space_length_at(bytes, begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    // Walk on to find where the last character that is not a space ends.
    size_t end = begin;
    for (size_t i = begin; i < n;) {
        const unsigned char byte = byte_at(bytes, i);
        if (is_lead_byte(byte) && i + 1 == n) {
            // A lone lead byte at the very end goes; the spaces before it stay.
            end = n - 1;
            break;
        }
        const size_t length = space_length_at(bytes, i);
        if (length > 0) {
            i += length;
        } else {
            i += is_lead_byte(byte) ? 2u : 1u;
            end = i;
        }
    }
    return Text(bytes.substr(begin, end - begin));
}

Text remove_spaces(const Text& text) {
    const std::string_view bytes = text.bytes();
    const size_t n = bytes.size();
    std::string result;
    result.reserve(n);
    size_t run = 0;  // start of the bytes not yet copied
    size_t i = 0;
    while (i < n) {
        const unsigned char byte = byte_at(bytes, i);
        if (!is_lead_byte(byte)) {
            if (byte == space) {
                result.append(bytes.substr(run, i - run));
                run = i + 1;
            }
            ++i;
        } else if (i + 1 == n) {
            break;  // a lone lead byte at the very end is dropped
        } else {
            if (byte == full_width_space_byte && byte_at(bytes, i + 1) == full_width_space_byte) {
                result.append(bytes.substr(run, i - run));
                run = i + 2;
            }
            i += 2;
        }
    }
    result.append(bytes.substr(run, i - run));
    return Text(std::move(result));
}

Text concat_text(std::initializer_list<Text> parts) {
    size_t total = 0;
    for (const Text& part : parts) {
        total += part.bytes().size();
    }
    std::string result;
    result.reserve(total);
    for (const Text& part : parts) {
        result.append(part.bytes());
    }
    return Text(std::move(result));
}

int compare_text(const Text& a, const Text& b) {
    // std::char_traits<char>::compare compares as unsigned char.
    const int order = a.bytes().compare(b.bytes());
    return (order > 0) - (order < 0);
}

Text number_to_text(int32_t value) {
    char buffer[16];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Text(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

Text number_to_text(double value) {
    // to_chars in general form with precision 13 writes what "%.13g" writes, independent of
    // the process locale; only the exponent needs widening to three digits.
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 13);
    std::string result(buffer, static_cast<size_t>(end - buffer));
    const size_t exponent = result.find('e');
    if (exponent != std::string::npos) {
        const size_t digits = exponent + 2;  // after "e" and its sign
        if (result.size() - digits < 3) {
            result.insert(digits, 3 - (result.size() - digits), '0');
        }
    }
    return Text(std::move(result));
}

Text bytes_to_text(const Bytes& bytes) {
    return Text(bytes.view());
}

int64_t bytes_length(const Bytes& bytes) {
    return bytes.size();
}

Bytes zero_bytes(int64_t count) {
    if (count <= 0) {
        return {};
    }
    return Bytes(std::string(static_cast<size_t>(count), '\0'));
}

bool bytes_equal(const Bytes& a, const Bytes& b) {
    return a.view() == b.view();
}

Text text_between(const Text& text, const Text& start_marker, const Text& end_marker, int32_t start,
                  bool ignore_case) {
    const Text quote("\"");
    const Text opening = replace_text(start_marker, quote_marker, quote, true);
    const Text closing = replace_text(end_marker, quote_marker, quote, true);
    const int32_t opening_position = find_text(text, opening, start, ignore_case);
    if (opening_position == -1) {
        return {};
    }
    const int64_t extraction_start = int64_t{opening_position} + opening.size();
    if (extraction_start > std::numeric_limits<int32_t>::max()) {
        return {};
    }
    const int32_t from = static_cast<int32_t>(extraction_start);
    const int32_t closing_position = find_text(text, closing, from, ignore_case);
    if (closing_position == -1) {
        return {};
    }
    return text_mid(text, from, closing_position - from);
}

}  // namespace vintrel
