// The modal message of the shell: caption "信息：", one button "确定", no icon, no owner, and
// modal for the whole program until the user closes it.
#pragma once

#include "vintrel/text/Text.h"

namespace vintrel {

void show_message(const Text& message);

}  // namespace vintrel
