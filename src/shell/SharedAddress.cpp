/*
 * Defines the shared address; releasing it assigns an empty Text.
 */
#include "vintrel/shell/SharedAddress.h"

namespace vintrel {

Text shared_address;

void release_shared_address() {
    shared_address = Text();
}

}  // namespace vintrel
