// Text on its way to a terminal or a script: what came from the user or the network is data,
// so control bytes and bytes that are not UTF-8 never reach the stream raw. terminal_safe
// comes from the text layer.
#pragma once

#include <string>
#include <string_view>

#include "vintrel/text/Utf8.h"

namespace vintrel {

// The text as a quoted JSON string. Quote, backslash and every character that is unsafe to show
// (is_unsafe_to_show: controls, separators, bidirectional controls) are escaped; a byte that is not
// part of valid UTF-8 becomes "%NN", as an address carries it on the wire, so the result is always
// valid UTF-8.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace vintrel
