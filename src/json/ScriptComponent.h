// The script component "MSScriptControl.ScriptControl", reached through the automation layer.
//
// Members: the property "Language" (takes "JavaScript" or "JScript"), the method "AddCode"
// (runs a text as global code; no value) and the method "Eval" (evaluates a text in the same
// global scope and gives its value: a string as text, a number as a number, a boolean as a
// boolean, undefined and null as the empty value, anything else as its string form). Both
// methods fail until the language is set, and fail when the text does not compile, throws, or
// breaks one of the engine's limits (ScriptEngine.h). Each instance is its own engine.
#pragma once

#include <memory>
#include <string_view>

#include "vintrel/automation/Automation.h"

namespace vintrel {

inline constexpr std::string_view script_component_class = "MSScriptControl.ScriptControl";

// Installs the component under its class name; later calls do nothing.
void provide_script_component();

// A new instance. Its engine makes its heap at the first run that needs one (ScriptEngine.h),
// and a run fails when none can be made. Tests wrap it to observe calls.
[[nodiscard]] std::shared_ptr<Component> make_script_component();

}  // namespace vintrel
