// File names from headers and addresses, and the rules that make them safe.
#include "vintrel/download/FileName.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vintrel/text/AsciiText.h"
#include "vintrel/text/CodePage.h"
#include "vintrel/text/PercentEncoding.h"
#include "vintrel/text/Utf8.h"

namespace vintrel {

namespace {

// An extension longer than this is treated as part of the name when a name is cut.
constexpr size_t max_kept_extension_bytes = 32;

std::string gbk_to_utf8(std::string_view bytes) {
    return utf16_to_utf8(cp936_to_utf16(bytes));
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string utf8;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// Bytes of unknown encoding as UTF-8: kept when valid, read as GBK otherwise.
std::string utf8_or_gbk(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : gbk_to_utf8(bytes);
}

// The longest prefix of valid UTF-8 `text` that fits `max_bytes` without cutting a character.
std::string_view cut_utf8(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// Whether "STEM.INNER.LAST" has a two-part extension that means one kind of file: a tar
// archive compressed (".tar.gz", ".tar.xz"), or a piece of a split archive (".7z.001").
bool is_compound_extension(std::string_view inner, std::string_view last) {
    if (equals_ignoring_case(inner, "tar")) {
        return true;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto letter_or_digit = [&digit](char c) {
        return digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z');
    };
    return !last.empty() && std::all_of(last.begin(), last.end(), digit) && !inner.empty() &&
           inner.size() <= 4 && std::all_of(inner.begin(), inner.end(), letter_or_digit) &&
           !std::all_of(inner.begin(), inner.end(), digit);
}

// The position of the extension's first dot, or npos when the name has none worth keeping
// apart. A compound extension counts whole, so that ".tar.gz" survives a cut and a number.
size_t extension_dot(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > max_kept_extension_bytes) {
        return std::string_view::npos;
    }
    const size_t inner = dot > 1 ? name.rfind('.', dot - 1) : std::string_view::npos;
    if (inner != std::string_view::npos && inner > 0 &&
        name.size() - inner <= max_kept_extension_bytes &&
        is_compound_extension(name.substr(inner + 1, dot - inner - 1), name.substr(dot + 1))) {
        return inner;
    }
    return dot;
}

// Splits "a; b=c; d="e;f"" at the semicolons that stand outside quotes.
std::vector<std::string_view> split_parameters(std::string_view value) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        if (quoted && value[i] == '\\') {
            ++i;
        } else if (value[i] == '"') {
            quoted = !quoted;
        } else if (value[i] == ';' && !quoted) {
            parts.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(value.substr(start));
    return parts;
}

// A quoted string without its quotes and backslash escapes, or a bare token as it is.
std::string unquote(std::string_view text) {
    if (text.size() < 2 || text.front() != '"') {
        return std::string(text);
    }
    text = text.substr(1);
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            break;
        }
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
        }
        plain += text[i];
    }
    return plain;
}

// RFC 5987 ext-value: charset "'" [language] "'" percent-encoded bytes.
std::optional<std::string> decode_extended_value(std::string_view value) {
    const size_t first = value.find('\'');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t second = value.find('\'', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view charset = value.substr(0, first);
    const std::string bytes = percent_decode(value.substr(second + 1));
    if (equals_ignoring_case(charset, "utf-8")) {
        if (!is_valid_utf8(bytes)) {
            return std::nullopt;
        }
        return bytes;
    }
    if (equals_ignoring_case(charset, "iso-8859-1")) {
        return latin1_to_utf8(bytes);
    }
    if (equals_ignoring_case(charset, "gbk") || equals_ignoring_case(charset, "gb2312") ||
        equals_ignoring_case(charset, "gb18030")) {
        return gbk_to_utf8(bytes);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> name_from_content_disposition(std::string_view value) {
    std::optional<std::string> extended;
    std::optional<std::string> plain;
    bool first = true;
    for (const std::string_view part : split_parameters(value)) {
        // The first part is the disposition type (attachment, inline), not a parameter.
        if (first) {
            first = false;
            if (part.find('=') == std::string_view::npos) {
                continue;
            }
        }
        const size_t equals = part.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = trim_blanks(part.substr(0, equals));
        const std::string_view argument = trim_blanks(part.substr(equals + 1));
        if (equals_ignoring_case(name, "filename*") && !extended) {
            // Some servers quote the value, which RFC 5987 does not allow; take it anyway.
            extended = decode_extended_value(unquote(argument));
        } else if (equals_ignoring_case(name, "filename") && !plain) {
            plain = utf8_or_gbk(unquote(argument));
        }
    }
    if (extended && !extended->empty()) {
        return extended;
    }
    if (plain && !plain->empty()) {
        return plain;
    }
    return std::nullopt;
}

std::string name_from_address(std::string_view address) {
    address = address.substr(0, address.find_first_of("?#"));
    const size_t scheme = address.find("://");
    if (scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
        const size_t path = address.find('/');
        if (path == std::string_view::npos) {
            return {};
        }
        address.remove_prefix(path);
    }
    const size_t slash = address.rfind('/');
    const std::string_view segment =
        slash == std::string_view::npos ? address : address.substr(slash + 1);
    return utf8_or_gbk(percent_decode(segment));
}

std::string safe_file_name(std::string_view name, size_t max_bytes) {
    const size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) {
        name.remove_prefix(separator + 1);
    }
    std::string safe;
    safe.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t length = decode_utf8_sequence(name.substr(i)).length;
        const auto first = static_cast<unsigned char>(name[i]);
        const bool control =
            first < 0x20 || first == 0x7F ||
            (length == 2 && first == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0);
        if (length == 0 || control) {
            safe += '_';
            i += length == 0 ? 1 : length;
            continue;
        }
        safe.append(name.substr(i, length));
        i += length;
    }
    const size_t start = safe.find_first_not_of(". ");
    safe.erase(0, start == std::string::npos ? safe.size() : start);
    while (!safe.empty() && safe.back() == ' ') {
        safe.pop_back();
    }
    if (safe.empty()) {
        safe = fallback_file_name;
    }
    if (safe.size() <= max_bytes) {
        return safe;
    }
    return numbered_file_name(safe, 0, max_bytes);
}

std::string numbered_file_name(std::string_view name, int number, size_t max_bytes) {
    const size_t dot = extension_dot(name);
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    const std::string suffix = number > 0 ? " (" + std::to_string(number) + ")" : "";
    const size_t tail = suffix.size() + extension.size();
    if (stem.size() + tail <= max_bytes) {
        return std::string(stem) + suffix + std::string(extension);
    }
    if (tail >= max_bytes) {
        // Nothing of the stem would be left: cut the whole name instead.
        return std::string(cut_utf8(std::string(name) + suffix, max_bytes));
    }
    return std::string(cut_utf8(stem, max_bytes - tail)) + suffix + std::string(extension);
}

}  // namespace vintrel
