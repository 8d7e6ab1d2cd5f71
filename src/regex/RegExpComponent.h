// The regular-expression component "VBScript.RegExp", reached through the automation layer.
//
// The engine has the properties "IgnoreCase", "Multiline", "Singleline", "Global" and
// "Pattern" (all false or empty when created) and the methods "Execute" (subject) and
// "Replace" (subject, replacement). "Execute" returns a match collection with "Count" and
// "Item" (index); a match has "Value", "FirstIndex" and "SubMatches"; a sub-match collection
// has "Count", "Item" (index; empty for a group that took no part) and, of our own,
// "FirstIndex" (index): where the group matched, or -1 when it took no part. Indexes start at
// 0, offsets count UTF-16 units of the subject from 0.
//
// Patterns are read in the ECMAScript dialect. "." never matches a line terminator:
// "Singleline" is kept and read back but changes nothing. A pattern the engine rejects, or a
// run that exceeds the engine's limits, makes "Execute" and "Replace" fail.
#pragma once

#include <string_view>

namespace vintrel {

inline constexpr std::string_view regexp_class_name = "VBScript.RegExp";

// Makes the component creatable under its class name; later calls do nothing.
void provide_regexp_component();

}  // namespace vintrel
