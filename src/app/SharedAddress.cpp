/*
 * Keeps one program-wide address text; release_shared_address replaces it with an empty Text.
 */
#include "app/SharedAddress.h"

Text shared_address;

void release_shared_address() { shared_address = Text(); }
