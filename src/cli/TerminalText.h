// Text on its way to a terminal or a script: what came from the user or the network is data,
// so control bytes and bytes that are not UTF-8 never reach the stream raw. terminal_safe and
// json_string come from the text layer, which every front end shares.
#pragma once

#include "vintrel/text/Utf8.h"
