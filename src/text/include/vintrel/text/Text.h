// The text layer: code-page-936 texts, byte strings and the operations every other layer is
// written in. Lengths and positions count bytes; positions are 1-based and -1 means "not
// found". No operation fails: out-of-range arguments give the empty text or -1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vintrel {

// A sequence of bytes in code page 936 holding no zero byte. The empty text and a "null"
// text are the same value.
class Text {
public:
    Text() = default;
    // Takes the bytes up to, not including, the first zero byte.
    Text(std::string_view bytes);
    Text(const char* bytes) : Text(std::string_view(bytes ? bytes : "")) {}
    // Takes over a buffer, cut at its first zero byte; saves a copy for built results.
    explicit Text(std::string&& bytes);

    [[nodiscard]] std::string_view bytes() const { return bytes_; }
    [[nodiscard]] const std::string& str() const { return bytes_; }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    [[nodiscard]] int32_t size() const { return static_cast<int32_t>(bytes_.size()); }

    friend bool operator==(const Text&, const Text&) = default;

private:
    std::string bytes_;
};

// A length and that many bytes, zero bytes allowed.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::string bytes) : bytes_(std::move(bytes)) {}
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

    [[nodiscard]] std::string_view view() const { return bytes_; }
    [[nodiscard]] const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(bytes_.data());
    }
    [[nodiscard]] unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
    [[nodiscard]] int64_t size() const { return static_cast<int64_t>(bytes_.size()); }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    [[nodiscard]] std::string& storage() { return bytes_; }

    friend bool operator==(const Bytes&, const Bytes&) = default;

private:
    std::string bytes_;
};

// An ordered list of texts whose users address members by number, from 1 to count().
class TextArray {
public:
    TextArray() = default;
    explicit TextArray(std::vector<Text> members) : members_(std::move(members)) {}

    [[nodiscard]] int32_t count() const { return static_cast<int32_t>(members_.size()); }
    // Member number n, 1-based; the caller keeps n within 1..count().
    [[nodiscard]] const Text& member(int32_t n) const {
        return members_[static_cast<size_t>(n - 1)];
    }
    void append(Text member) { members_.push_back(std::move(member)); }
    void clear() { members_.clear(); }

    [[nodiscard]] auto begin() const { return members_.begin(); }
    [[nodiscard]] auto end() const { return members_.end(); }

    friend bool operator==(const TextArray&, const TextArray&) = default;

private:
    std::vector<Text> members_;
};

// "#引号" in code page 936: stands for a double quote inside marker and pattern arguments.
inline const Text quote_marker{"#\xD2\xFD\xBA\xC5"};

[[nodiscard]] int32_t text_length(const Text& text);
[[nodiscard]] Text text_left(const Text& text, int32_t count);
[[nodiscard]] Text text_right(const Text& text, int32_t count);
[[nodiscard]] Text text_mid(const Text& text, int32_t start, int32_t count);

// 1-based position of `sought` at or after `start`, walking two-byte characters; -1 if absent.
[[nodiscard]] int32_t find_text(const Text& text, const Text& sought, int32_t start = 1,
                                bool ignore_case = false);
[[nodiscard]] TextArray split_text(const Text& text, const Text& delimiter);
[[nodiscard]] Text replace_text(const Text& text, const Text& sought, const Text& replacement,
                                bool case_sensitive = true);
[[nodiscard]] Text trim_spaces(const Text& text);
[[nodiscard]] Text remove_spaces(const Text& text);

[[nodiscard]] Text concat_text(std::initializer_list<Text> parts);
template <typename... Parts>
[[nodiscard]] Text concat_text(const Text& first, const Text& second, const Parts&... rest) {
    return concat_text({first, second, Text(rest)...});
}
[[nodiscard]] int compare_text(const Text& a, const Text& b);

[[nodiscard]] Text number_to_text(int32_t value);
// "%.13g" with an exponent of at least three digits: 1e+021, 1e-005.
[[nodiscard]] Text number_to_text(double value);

[[nodiscard]] Text bytes_to_text(const Bytes& bytes);
[[nodiscard]] int64_t bytes_length(const Bytes& bytes);
[[nodiscard]] Bytes zero_bytes(int64_t count);
[[nodiscard]] bool bytes_equal(const Bytes& a, const Bytes& b);

// The bytes strictly between the first `start_marker` at or after `start` and the first
// `end_marker` after it; quote_marker in either marker stands for a double quote.
[[nodiscard]] Text text_between(const Text& text, const Text& start_marker, const Text& end_marker,
                                int32_t start = 0, bool ignore_case = false);

}  // namespace vintrel
