// The page goes through UTF-16 in two stages, as the components see text. UTF-8 has no zero
// byte inside a multi-byte character, so cutting the body at its first zero byte before
// converting gives the same text as cutting the result, without converting the rest.
#include "vintrel/resolver/PageDecoding.h"

#include "vintrel/text/CodePage.h"

namespace vintrel {

Text decode_utf8_text(const Bytes& page) {
    if (bytes_equal(page, Bytes()))
        return {};
    std::string_view body = page.view();
    body = body.substr(0, body.find('\0'));
    const std::u16string units = utf8_to_utf16(body);
    if (units.empty())
        return {};
    return Text(utf16_to_cp936(units));
}

}  // namespace vintrel
