// PCRE2 and ECMAScript agree on most of the syntax the system's patterns use (groups, lazy
// quantifiers, "\s", classes, back-references, look-ahead). Where they part, the pattern is
// rewritten here, in one pass that tracks whether it stands inside a class.
#include "EcmaScriptDialect.h"

namespace vintrel {

namespace {

constexpr std::u16string_view any_but_line_terminator = u"[^\\n\\r\\u2028\\u2029]";
constexpr std::u16string_view line_start = u"(?:^|(?<=[\\n\\r\\u2028\\u2029]))";
constexpr std::u16string_view line_end = u"(?:$|(?=[\\n\\r\\u2028\\u2029]))";

bool is_ascii_letter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool is_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Letters whose escape means something in the dialect and the same thing in PCRE2 (with
// PCRE2_ALT_BSUX for "\x" and "\u"). "\b" is a backspace inside a class in both.
bool keeps_escape(char16_t letter, bool in_class) {
    constexpr std::u16string_view shared = u"dDwWsSfnrtxu";
    if (shared.find(letter) != std::u16string_view::npos)
        return true;
    return letter == u'b' || (!in_class && letter == u'B');
}

// Appends the escape that starts at pattern[i] (the backslash); returns the index of the
// last unit it used.
size_t translate_escape(std::u16string& out, std::u16string_view pattern, size_t i, bool in_class) {
    if (i + 1 >= pattern.size()) {
        out += u'\\';  // a trailing backslash: PCRE2 rejects it, as the dialect does
        return i;
    }
    const char16_t next = pattern[i + 1];
    const bool letter_follows = i + 2 < pattern.size() && is_ascii_letter(pattern[i + 2]);
    if (!is_ascii_letter(next)) {
        out += u'\\';  // digits (back-references, "\0") and escaped punctuation agree
        out += next;
    } else if (next == u'v') {
        out += u"\\x0b";
    } else if (next == u'c') {
        if (letter_follows) {
            out += u"\\c";
            out += pattern[i + 2];
            return i + 2;
        }
        out += u"\\\\c";  // "\c" without a control letter is a backslash and a "c"
    } else if (next == u'k' && !in_class && i + 2 < pattern.size() && pattern[i + 2] == u'<') {
        out += u"\\k";  // a named back-reference
    } else if (keeps_escape(next, in_class)) {
        out += u'\\';
        out += next;
    } else {
        out += next;  // an identity escape ("\Q", "\h", "\N" and the like are PCRE2's only)
    }
    return i + 1;
}

void append_range(std::u16string& out, std::u16string_view subject, size_t start, size_t end) {
    out.append(subject.substr(start, end - start));
}

void append_group(std::u16string& out, std::u16string_view subject, const UnitRange& group) {
    if (group.is_set())
        append_range(out, subject, group.start, group.end);
}

}  // namespace

std::u16string translate_pattern(std::u16string_view pattern, bool multiline) {
    std::u16string out;
    out.reserve(pattern.size() + 16);
    bool in_class = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c == u'\\') {
            i = translate_escape(out, pattern, i, in_class);
        } else if (in_class) {
            if (c == u']') {
                in_class = false;
                out += c;
            } else if (c == u'[') {
                out += u"\\[";  // keeps "[:alpha:]" and the like literal, as in the dialect
            } else {
                out += c;
            }
        } else if (c == u'[') {
            in_class = true;
            out += c;
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^') {
                out += u'^';
                ++i;
            }
        } else if (c == u'.') {
            out += any_but_line_terminator;
        } else if (c == u'^') {
            out += multiline ? line_start : u"^";
        } else if (c == u'$') {
            out += multiline ? line_end : u"$";
        } else {
            out += c;
        }
    }
    return out;
}

void expand_replacement(std::u16string& out, std::u16string_view replacement,
                        std::u16string_view subject, std::span<const UnitRange> groups) {
    const UnitRange& whole = groups[0];
    const size_t group_count = groups.size() - 1;
    size_t i = 0;
    while (i < replacement.size()) {
        const char16_t c = replacement[i];
        if (c != u'$' || i + 1 == replacement.size()) {
            out += c;
            ++i;
            continue;
        }
        const char16_t next = replacement[i + 1];
        if (next == u'$') {
            out += u'$';
            i += 2;
        } else if (next == u'&') {
            append_group(out, subject, whole);
            i += 2;
        } else if (next == u'`') {
            append_range(out, subject, 0, whole.start);
            i += 2;
        } else if (next == u'\'') {
            append_range(out, subject, whole.end, subject.size());
            i += 2;
        } else if (is_digit(next)) {
            // Two digits when they name an existing group, else one digit, else literal.
            const size_t one = static_cast<size_t>(next - u'0');
            const bool two_digits = i + 2 < replacement.size() && is_digit(replacement[i + 2]);
            const size_t two = two_digits ? one * 10 + (replacement[i + 2] - u'0') : 0;
            if (two_digits && two >= 1 && two <= group_count) {
                append_group(out, subject, groups[two]);
                i += 3;
            } else if (one >= 1 && one <= group_count) {
                append_group(out, subject, groups[one]);
                i += 2;
            } else {
                out += u'$';
                ++i;
            }
        } else {
            out += u'$';
            ++i;
        }
    }
}

}  // namespace vintrel
