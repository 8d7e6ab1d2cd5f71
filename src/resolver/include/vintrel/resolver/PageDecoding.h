// Page text decoding: the UTF-8 body of a web page becomes code-page-936 Text, ending at the
// body's first zero byte. A character that code page 936 lacks becomes "?", and so does an
// invalid UTF-8 sequence, which never swallows an ASCII byte after it. Never fails.
#pragma once

#include "vintrel/text/Text.h"

namespace vintrel {

[[nodiscard]] Text decode_utf8_text(const Bytes& page);

}  // namespace vintrel
