// Code page 936 is decoded and encoded through two tables that the system's own converter
// fills once per process (Cp936Source.h): converting pair by pair through our own tables keeps
// the byte offset of every character (the regex layer needs exact positions) and lets us fix
// the treatment of invalid sequences, which the converter would only report.
#include "vintrel/text/CodePage.h"

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include "Cp936Source.h"
#include "vintrel/text/Utf8.h"

namespace vintrel {

namespace {

constexpr char16_t replacement_character = 0xFFFD;
constexpr char16_t unmapped = cp936_unmapped;

constexpr int lead_first = 0x81;
constexpr int lead_last = 0xFE;
constexpr int trail_first = 0x40;
constexpr int trail_last = 0xFE;
constexpr int trail_count = trail_last - trail_first + 1;

// Where a lead and trail byte pair sits in the table of pairs; both are within their ranges.
constexpr std::size_t pair_index(int lead, int trail) {
    return static_cast<std::size_t>((lead - lead_first) * trail_count + (trail - trail_first));
}

struct Cp936Tables {
    // UTF-16 unit of each two-byte code, or `unmapped`.
    std::array<char16_t, (lead_last - lead_first + 1) * trail_count> pair_to_unit{};
    // Code page 936 bytes of each BMP unit: 0 for none, a single byte below 0x100, or
    // lead << 8 | trail.
    std::array<uint16_t, 0x10000> unit_to_code{};
    char16_t byte_0x80 = replacement_character;
};

const Cp936Tables& cp936_tables() {
    static const std::unique_ptr<Cp936Tables> tables = [] {
        auto built = std::make_unique<Cp936Tables>();
        for (std::size_t byte = 0; byte < 0x80; ++byte) {
            built->unit_to_code[byte] = static_cast<uint16_t>(byte);
        }
        Cp936Source decoder;
        if (!decoder.valid()) {
            return built;  // without the system's table only ASCII converts; the rest is "?"
        }
        const char euro = '\x80';
        if (char16_t unit = decoder.convert(&euro, 1); unit != unmapped) {
            built->byte_0x80 = unit;
            built->unit_to_code[unit] = 0x80;
        }
        for (int lead = lead_first; lead <= lead_last; ++lead) {
            for (int trail = trail_first; trail <= trail_last; ++trail) {
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                const char16_t unit = decoder.convert(pair, 2);
                built->pair_to_unit[pair_index(lead, trail)] = unit;
                if (unit != unmapped && built->unit_to_code[unit] == 0) {
                    built->unit_to_code[unit] = static_cast<uint16_t>(lead << 8 | trail);
                }
            }
        }
        return built;
    }();
    return *tables;
}

char16_t decode_pair(const Cp936Tables& tables, unsigned char lead, unsigned char trail) {
    if (lead < lead_first || lead > lead_last || trail < trail_first || trail > trail_last) {
        return unmapped;
    }
    return tables.pair_to_unit[pair_index(lead, trail)];
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Walks UTF-16 by code point; a lone surrogate is its own code point, reported as U+FFFD.
template <typename Visit>
void for_each_code_point(std::u16string_view utf16, Visit visit) {
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            visit(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            visit(replacement_character);
        } else {
            visit(unit);
        }
    }
}

// Copies the run of ASCII units (below 0x80) at the start of `in` to `out` and returns its
// length. It looks a 64-bit word at a time while it can: pages are mostly ASCII, and an ASCII
// unit is the same in every encoding here.
template <typename In, typename Out>
size_t copy_ascii_run(std::basic_string_view<In> in, Out* out) {
    constexpr size_t per_word = sizeof(uint64_t) / sizeof(In);
    constexpr uint64_t high_bits = sizeof(In) == 1 ? 0x8080808080808080u : 0xFF80FF80FF80FF80u;
    size_t length = 0;
    for (; length + per_word <= in.size(); length += per_word) {
        uint64_t word;
        std::memcpy(&word, in.data() + length, sizeof word);
        if (word & high_bits) {
            break;
        }
    }
    using Unsigned = std::make_unsigned_t<In>;
    while (length < in.size() && static_cast<Unsigned>(in[length]) < 0x80) {
        ++length;
    }
    for (size_t k = 0; k < length; ++k) {
        out[k] = static_cast<Out>(static_cast<Unsigned>(in[k]));
    }
    return length;
}

}  // namespace

std::u16string cp936_to_utf16(std::string_view cp936, std::vector<int32_t>* unit_offsets) {
    const Cp936Tables& tables = cp936_tables();
    // Every character takes at least one byte and gives one unit: the result and the offsets
    // are written in place and cut to their length at the end.
    std::u16string out(cp936.size(), u'\0');
    if (unit_offsets) {
        unit_offsets->resize(cp936.size() + 1);
    }
    char16_t* unit_out = out.data();
    int32_t* offset_out = unit_offsets ? unit_offsets->data() : nullptr;
    size_t i = 0;
    while (i < cp936.size()) {
        const size_t run = copy_ascii_run(cp936.substr(i), unit_out);
        if (offset_out) {
            for (size_t k = 0; k < run; ++k) {
                offset_out[k] = static_cast<int32_t>(i + k);
            }
            offset_out += run;
        }
        unit_out += run;
        i += run;
        if (i == cp936.size()) {
            break;
        }

        const auto lead = static_cast<unsigned char>(cp936[i]);
        char16_t unit;
        size_t length = 1;
        if (lead == 0x80) {
            unit = tables.byte_0x80;
        } else if (i + 1 < cp936.size() && static_cast<unsigned char>(cp936[i + 1]) >= 0x40 &&
                   cp936[i + 1] != 0x7F) {
            const auto trail = static_cast<unsigned char>(cp936[i + 1]);
            unit = decode_pair(tables, lead, trail);
            if (unit != unmapped) {
                length = 2;
            } else {
                // One replacement for the invalid pair, but an ASCII byte keeps its meaning.
                unit = replacement_character;
                length = trail < 0x80 ? 1 : 2;
            }
        } else {
            // A lead byte before ASCII, a control byte or the end: that byte alone is invalid.
            unit = replacement_character;
        }
        *unit_out++ = unit;
        if (offset_out)
            *offset_out++ = static_cast<int32_t>(i);
        i += length;
    }
    out.resize(static_cast<size_t>(unit_out - out.data()));
    if (unit_offsets) {
        *offset_out = static_cast<int32_t>(cp936.size());
        unit_offsets->resize(out.size() + 1);
    }
    return out;
}

std::string utf16_to_cp936(std::u16string_view utf16) {
    const Cp936Tables& tables = cp936_tables();
    // At most two bytes for every unit, written in place and cut to length at the end.
    std::string out(utf16.size() * 2, '\0');
    char* byte_out = out.data();
    size_t i = 0;
    while (i < utf16.size()) {
        const size_t run = copy_ascii_run(utf16.substr(i), byte_out);
        byte_out += run;
        i += run;
        if (i == utf16.size()) {
            break;
        }
        // The rest of the walk up to the next ASCII unit, by code point.
        size_t end = i + 1;
        while (end < utf16.size() && utf16[end] >= 0x80) {
            ++end;
        }
        for_each_code_point(utf16.substr(i, end - i), [&](char32_t code_point) {
            const uint16_t code = code_point < 0x10000 ? tables.unit_to_code[code_point] : 0;
            if (code == 0) {
                *byte_out++ = '?';
            } else if (code < 0x100) {
                *byte_out++ = static_cast<char>(code);
            } else {
                *byte_out++ = static_cast<char>(code >> 8);
                *byte_out++ = static_cast<char>(code & 0xFF);
            }
        });
        i = end;
    }
    out.resize(static_cast<size_t>(byte_out - out.data()));
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    // Every sequence of one to three bytes gives one unit, of four bytes two: never more units
    // than bytes.
    std::u16string out(utf8.size(), u'\0');
    char16_t* unit_out = out.data();
    size_t i = 0;
    while (i < utf8.size()) {
        const size_t run = copy_ascii_run(utf8.substr(i), unit_out);
        unit_out += run;
        i += run;
        if (i == utf8.size()) {
            break;
        }
        const Utf8Sequence sequence = decode_utf8_sequence(utf8.substr(i));
        char32_t code_point = sequence.code_point;
        size_t consumed = sequence.length;
        if (consumed == 0) {
            code_point = replacement_character;
            consumed = sequence.invalid_length;
        }
        if (code_point < 0x10000) {
            *unit_out++ = static_cast<char16_t>(code_point);
        } else {
            code_point -= 0x10000;
            *unit_out++ = static_cast<char16_t>(0xD800 + (code_point >> 10));
            *unit_out++ = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
        }
        i += consumed;
    }
    out.resize(static_cast<size_t>(unit_out - out.data()));
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 3);
    for_each_code_point(utf16, [&](char32_t code_point) { append_utf8(out, code_point); });
    return out;
}

Text utf8_to_text(std::string_view utf8) {
    return Text(utf16_to_cp936(utf8_to_utf16(utf8)));
}

std::string text_to_utf8(const Text& text) {
    return utf16_to_utf8(cp936_to_utf16(text.bytes()));
}

}  // namespace vintrel
