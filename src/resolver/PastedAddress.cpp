#include "vintrel/resolver/PastedAddress.h"

#include <algorithm>
#include <array>

#include "vintrel/text/AsciiText.h"
#include "vintrel/text/Utf8.h"

namespace vintrel {

namespace {

// The characters past ASCII that end an address: full-width punctuation, the ideographic space
// and the Unicode line ends.
constexpr std::array<char32_t, 21> address_ends = {
    U'\uFF0C', U'\u3002', U'\uFF1A', U'\uFF1B', U'\uFF01', U'\uFF1F', U'\u3001',
    U'\uFF08', U'\uFF09', U'\u3010', U'\u3011', U'\u300C', U'\u300D', U'\u300A',
    U'\u300B', U'\u201C', U'\u201D', U'\u3000', U'\u0085', U'\u2028', U'\u2029'};

struct Authority {
    size_t start = 0;    // where "scheme://" ends
    size_t end = 0;      // where the host and port end
    size_t host = 0;     // where the host starts, after any user part
    bool ended = false;  // a "/", "?" or "#" follows it
};

std::optional<Authority> authority_of(std::string_view address) {
    const size_t scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    Authority authority;
    authority.start = scheme_end + 3;
    authority.end = address.find_first_of("/?#\\", authority.start);
    authority.ended = authority.end != std::string_view::npos;
    if (!authority.ended) {
        authority.end = address.size();
    }
    const std::string_view whole = address.substr(authority.start, authority.end - authority.start);
    const size_t at = whole.rfind('@');
    authority.host = at == std::string_view::npos ? authority.start : authority.start + at + 1;
    if (authority.host == authority.end) {
        return std::nullopt;
    }
    return authority;
}

// Where the scheme of the first address starts, or npos.
size_t scheme_start(std::string_view text) {
    for (size_t at = 0; at + 7 <= text.size(); ++at) {
        const std::string_view rest = text.substr(at);
        if (starts_with_ignoring_case(rest, "http://") ||
            starts_with_ignoring_case(rest, "https://")) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> pick_share_address(std::string_view pasted) {
    const size_t start = scheme_start(pasted);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = pasted.substr(start);
    size_t end = 0;
    while (end < rest.size()) {
        const auto byte = static_cast<unsigned char>(rest[end]);
        if (byte <= 0x20 || byte == 0x7F) {
            break;
        }
        if (byte < 0x80) {
            ++end;
            continue;
        }
        const Utf8Sequence sequence = decode_utf8_sequence(rest.substr(end));
        if (sequence.length == 0) {
            ++end;  // not UTF-8: kept, and percent-encoded on the wire like any other byte
            continue;
        }
        if (std::find(address_ends.begin(), address_ends.end(), sequence.code_point) !=
            address_ends.end()) {
            break;
        }
        end += sequence.length;
    }
    return rest.substr(0, end);
}

std::string address_origin(std::string_view address) {
    const std::optional<Authority> authority = authority_of(address);
    if (!authority) {
        return {};
    }
    return std::string(address.substr(0, authority->start)) +
           std::string(address.substr(authority->host, authority->end - authority->host));
}

bool names_complete_host(std::string_view address) {
    const std::optional<Authority> authority = authority_of(address);
    return authority && authority->ended;
}

}  // namespace vintrel
