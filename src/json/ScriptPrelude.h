// The script prelude: the text added with "AddCode" to every script engine before anything
// else runs in it.
//
// It always defines "get__count" (the members a for-in loop visits, counting from -2). Where
// the engine lacks them it supplies a global "JSON" with "stringify" and "parse", and "toJSON"
// of the date, string, number and boolean prototypes; definitions the engine has are kept.
// It adds the enumerable "toJSONString" and "parseJSON" to the object prototype, which is why
// every for-in loop over an object or array visits two names more than the value holds.
#pragma once

#include "vintrel/text/Text.h"

namespace vintrel {

[[nodiscard]] const Text& script_prelude();

}  // namespace vintrel
