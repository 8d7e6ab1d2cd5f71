// The program's only global value: the share address as the user last typed it. The shell
// owns it; the resolver only reads it.
#pragma once

#include "vintrel/text/Text.h"

namespace vintrel {

extern Text shared_address;

// Releases shared_address; registered to run when the program ends.
void release_shared_address();

}  // namespace vintrel
