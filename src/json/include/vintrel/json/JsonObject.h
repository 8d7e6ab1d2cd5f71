// JsonObject: one JSON value held in a script engine, read and edited by path.
//
// The object keeps no tree of its own. The value lives in the script variable `variable_name`
// ("da") of its script component "MSScriptControl.ScriptControl" (`engine`), and every operation
// builds a short script text from fixed pieces and the caller's path, key and value, inserted
// as they stand: nothing is quoted or escaped, so callers pass script-safe text. No operation
// fails loudly: a failed evaluation gives the empty result of its kind (empty text, 0, false)
// and a failed write changes nothing.
//
// Paths: a member expression relative to the variable ("a", "a.b", "list[2].name"; "[0]" where
// the bracket rule applies); array indexes are 0-based. Copies share the engine, so a copy and
// its original read and write the same value.
//
// Component use: every object holds exactly one use of the calling thread's component system
// (initialise_components) from construction, or from being copied, until it is destroyed.
// Each start_engine takes a new use and gives back the one held before, so that the thread's
// use depth returns to its start once an object and all its copies are gone.
#pragma once

#include <cstdint>

#include "vintrel/automation/Automation.h"
#include "vintrel/text/Text.h"

namespace vintrel {

// The type codes of value_type and reset_to_type (codes 1 and 3 are not used).
inline constexpr int32_t json_type_null = 0;  // null, undefined, or the path names nothing
inline constexpr int32_t json_type_number = 2;
inline constexpr int32_t json_type_object = 4;  // an object that is not an array
inline constexpr int32_t json_type_array = 5;
inline constexpr int32_t json_type_string = 6;
inline constexpr int32_t json_type_other = -1;  // boolean, function, or no engine

class JsonObject {
public:
    // Sets the variable name and starts the engine: the value is an empty object.
    JsonObject();
    // Shares the other object's engine.
    JsonObject(const JsonObject& other);
    JsonObject& operator=(const JsonObject& other);
    ~JsonObject();

    // Releases this object's share of the engine and its component use; later operations give
    // their empty results. The destructor does this.
    void destroy();
    [[nodiscard]] JsonObject copy() const;

    // A new engine with the script prelude and an empty object as the value.
    void start_engine();
    // Starts a new engine and evaluates the text as a script expression; true when the value
    // is then neither null nor undefined. Not checked against the JSON grammar.
    bool parse(const Text& text);
    [[nodiscard]] Text to_text() const;

    void set_property(const Text& key, const Text& value, bool value_is_json = false);
    void set_property_json(const Text& key, const Text& value);
    void set_number(const Text& key, double number);
    [[nodiscard]] double get_number(const Text& key) const;
    [[nodiscard]] Text get_property_json(const Text& key) const;
    // Numbers are formatted with number_to_text, not by the engine.
    [[nodiscard]] Text get_text(const Text& path, bool as_json = false) const;
    // A new, independent object holding a copy of the value at the path, made through JSON text.
    [[nodiscard]] JsonObject get_object(const Text& path) const;
    // The number of keys of an object, the length of an array.
    [[nodiscard]] int32_t member_count(const Text& path = {}) const;
    // Makes the member at the path an array unless it is one, then appends the value.
    void append_member(const Text& value, const Text& path = {}, bool raw = false);
    [[nodiscard]] JsonObject get_member_object(int32_t index, const Text& path = {}) const;
    [[nodiscard]] Text get_member_text(int32_t index, const Text& path = {},
                                       bool as_json = false) const;
    void set_member(int32_t index, const Text& value, bool raw = false);
    void remove_member(int32_t index);
    // 0 or 4: an empty object; 5: an empty array; any other code changes nothing.
    void reset_to_type(int32_t type_code);
    void set_value(const Text& value, bool raw = false);
    // False for a member that is null or missing.
    [[nodiscard]] bool has_property(const Text& key) const;
    // Replaces the contents of `keys` with the member names at the path, in the engine's
    // enumeration order; returns their number.
    int32_t list_keys(TextArray& keys, const Text& path = {}) const;
    [[nodiscard]] int32_t value_type(const Text& path = {}) const;
    // The value becomes an empty object; the engine is kept.
    void clear();

    [[nodiscard]] const Text& variable_name() const { return variable_name_; }
    [[nodiscard]] const AutomationObject& engine() const { return engine_; }

private:
    Variant evaluate(const Text& script) const;
    void add_code(const Text& script) const;
    [[nodiscard]] Text evaluate_text(const Text& script) const;
    [[nodiscard]] bool evaluate_bool(const Text& script) const;

    // The three ways a path or key becomes the target expression.
    [[nodiscard]] Text bracket_target(const Text& path) const;
    [[nodiscard]] Text dotted_target(const Text& path) const;
    [[nodiscard]] Text key_target(const Text& key) const;

    void take_component_use();
    void give_back_component_use();

    Text variable_name_;
    AutomationObject engine_;
    bool holds_component_use_ = false;
};

}  // namespace vintrel
