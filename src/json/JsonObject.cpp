/*
 * Keeps one JSON value as a global script variable (variable_name_, "da" by default) inside a
 * script component, and does every read and write by building a script text around that variable
 * and passing it to the component's "Eval" (evaluate) or "AddCode" (add_code). Paths and keys are
 * pasted into the text as they are, through bracket_target, dotted_target and key_target, so they
 * must be valid script. Each object takes at most one use of the component layer
 * (initialise_components), noted in holds_component_use_ and given back once by destroy. A copy
 * takes the other's variable name and engine handle.
 */
#include "vintrel/json/JsonObject.h"

#include "ScriptComponent.h"
#include "ScriptPrelude.h"

namespace vintrel {

namespace {

// The quote around a value written as text; nothing when the value is script already.
Text value_quote(bool raw) {
    // Used by append_member, set_member and set_value: with raw false the value becomes a
    // single-quoted string literal, e.g. abc gives 'abc'.
    return raw ? Text() : Text("'");
}

}  // namespace

JsonObject::JsonObject() : variable_name_("da") {
    start_engine();
}

// The copy takes its own component use, since destroy gives one back for each object.
JsonObject::JsonObject(const JsonObject& other)
    : variable_name_(other.variable_name_), engine_(other.engine_) {
    take_component_use();
}

JsonObject& JsonObject::operator=(const JsonObject& other) {
    if (this != &other) {
        variable_name_ = other.variable_name_;
        copy_handle(engine_, other.engine_);
        // The engine handle is replaced, but a second component use is not taken when this object
        // already holds one.
        if (!holds_component_use_) {
            take_component_use();
        }
    }
    return *this;
}

JsonObject::~JsonObject() {
    destroy();
}

void JsonObject::destroy() {
    clear_handle(engine_);
    give_back_component_use();
}

JsonObject JsonObject::copy() const {
    return JsonObject(*this);
}

void JsonObject::take_component_use() {
    initialise_components();
    holds_component_use_ = true;
}

void JsonObject::give_back_component_use() {
    if (holds_component_use_) {
        holds_component_use_ = false;
        end_components();
    }
}

void JsonObject::start_engine() {
    // The new use is taken before the old one is given back, so the depth never drops to 0.
    const bool held = holds_component_use_;
    take_component_use();
    if (held) {
        end_components();
    }
    // Order matters: the component class is installed before it is created, and the language must
    // be set before AddCode or Eval can succeed. The variable then starts as an empty object.
    provide_script_component();
    (void)create_component(engine_, script_component_class);
    write_property(engine_, "Language", Variant::from_text("JavaScript"));
    // The same text every time: converted for the component once.
    static const Variant prelude = Variant::from_text(script_prelude());
    call_member(engine_, "AddCode", {prelude});
    evaluate(concat_text({"var ", variable_name_, "={}"}));
}

bool JsonObject::parse(const Text& text) {
    // Any existing engine is replaced by a fresh one, so nothing from earlier work survives a
    // parse.
    if (!engine_.empty()) {
        clear_handle(engine_);
        start_engine();
    }
    if (engine_.empty()) {
        return false;
    }
    // The variable is set to null first, so if AddCode fails the null check below gives false.
    evaluate(concat_text({"var ", variable_name_, "=null"}));
    add_code(concat_text({"var ", variable_name_, "=eval(", text, ")"}));
    return evaluate_bool(concat_text({"null !=", variable_name_}));
}

Text JsonObject::to_text() const {
    return evaluate_text(concat_text({"JSON.stringify(", variable_name_, ")"}));
}

void JsonObject::set_property(const Text& key, const Text& value, bool value_is_json) {
    if (value_is_json) {
        // An empty JSON value is stored as an empty object; set_property_json does no such
        // substitution.
        evaluate(
            concat_text({key_target(key), "= eval(", value.empty() ? Text("{}") : value, ")"}));
    } else {
        // Without value_is_json the value is stored as a single-quoted string literal.
        evaluate(concat_text({key_target(key), "='", value, "'"}));
    }
}

void JsonObject::set_property_json(const Text& key, const Text& value) {
    evaluate(concat_text({key_target(key), "= eval(", value, ")"}));
}

void JsonObject::set_number(const Text& key, double number) {
    evaluate(concat_text({key_target(key), "=", number_to_text(number)}));
}

double JsonObject::get_number(const Text& key) const {
    return variant_to_real(evaluate(key_target(key)));
}

Text JsonObject::get_property_json(const Text& key) const {
    return evaluate_text(concat_text({"JSON.stringify(", key_target(key), ")"}));
}

Text JsonObject::get_text(const Text& path, bool as_json) const {
    const Text target = bracket_target(path);
    if (as_json) {
        return evaluate_text(concat_text({"JSON.stringify(", target, ")"}));
    }
    if (engine_.empty()) {
        return {};
    }
    // Numbers are formatted by number_to_text on this side, not by the script's own string
    // conversion.
    if (value_type(path) == json_type_number) {
        return number_to_text(get_number(path));
    }
    return evaluate_text(target);
}

JsonObject JsonObject::get_object(const Text& path) const {
    // The value makes a round trip through JSON text into a new object with its own engine, so
    // later changes to either object do not reach the other.
    const Text json = evaluate_text(concat_text({"JSON.stringify(", bracket_target(path), ")"}));
    JsonObject result;
    result.parse(json);
    return result;
}

int32_t JsonObject::member_count(const Text& path) const {
    // An empty path names the variable itself, because bracket_target would give "da." here.
    // get__count is a script function the engine must already know.
    const Text target = path.empty() ? variable_name_ : bracket_target(path);
    return variant_to_integer(evaluate(concat_text({"get__count(", target, ")"})));
}

void JsonObject::append_member(const Text& value, const Text& path, bool raw) {
    const Text target = dotted_target(path);
    const Text quote = value_quote(raw);
    // With path "items" and raw false this runs, for example, "if
    // (Object.prototype.toString.call(da.items) != '[object Array]') { da.items=new Array();}
    // da.items.push('x')". Any target that is not an array, an object included, is replaced by an
    // empty array before the push.
    evaluate(
        concat_text({"if (Object.prototype.toString.call(", target, ") != '[object Array]') { ",
                     target, "=new Array();} ", target, ".push(", quote, value, quote, ")"}));
}

JsonObject JsonObject::get_member_object(int32_t index, const Text& path) const {
    const Text json = evaluate_text(
        concat_text({"JSON.stringify(", dotted_target(path), "[", number_to_text(index), "])"}));
    JsonObject result;
    result.parse(json);
    return result;
}

Text JsonObject::get_member_text(int32_t index, const Text& path, bool as_json) const {
    const Text member = concat_text({dotted_target(path), "[", number_to_text(index), "]"});
    if (as_json) {
        return evaluate_text(concat_text({"JSON.stringify(", member, ")"}));
    }
    return evaluate_text(member);
}

void JsonObject::set_member(int32_t index, const Text& value, bool raw) {
    const Text quote = value_quote(raw);
    // Always indexes the root variable; there is no path here.
    evaluate(concat_text({variable_name_, "[", number_to_text(index), "]=", quote, value, quote}));
}

void JsonObject::remove_member(int32_t index) {
    // splice removes one member and moves the later ones down by one.
    evaluate(concat_text({variable_name_, ".splice(", number_to_text(index), ",1)"}));
}

void JsonObject::reset_to_type(int32_t type_code) {
    // Null and object both reset to an empty object; any other type code leaves the value as it
    // is.
    if (type_code == json_type_null || type_code == json_type_object) {
        evaluate(concat_text({"var ", variable_name_, "={}"}));
    } else if (type_code == json_type_array) {
        evaluate(concat_text({"var ", variable_name_, "=new Array()"}));
    }
}

void JsonObject::set_value(const Text& value, bool raw) {
    const Text quote = value_quote(raw);
    evaluate(concat_text({variable_name_, "=", quote, value, quote}));
}

bool JsonObject::has_property(const Text& key) const {
    // The loose comparison makes undefined count as absent too.
    return evaluate_bool(concat_text({key_target(key), " !=null"}));
}

int32_t JsonObject::list_keys(TextArray& keys, const Text& path) const {
    // The keys are gathered as one comma-joined string in the script global ary, and Eval gives
    // back the last value assigned to it.
    Text listing = evaluate_text(concat_text(
        {"var ary=''; for (var key in ", dotted_target(path), ") {ary=ary+ key+','; }"}));
    // The two members that the prelude gives every object.
    listing = replace_text(listing, "toJSONString,", "");
    listing = replace_text(listing, "parseJSON,", "");
    // Frees the listing inside the engine once it has been read.
    evaluate("ary=null");
    keys = split_text(listing, ",");
    return keys.count();
}

int32_t JsonObject::value_type(const Text& path) const {
    const Text target = dotted_target(path);
    // The loose == makes a missing member report as null.
    if (evaluate_bool(concat_text({target, "==null"}))) {
        return json_type_null;
    }
    const Text type = evaluate_text(concat_text({"typeof (", target, ")"}));
    if (type == Text("string")) {
        return json_type_string;
    }
    if (type == Text("number")) {
        return json_type_number;
    }
    if (type == Text("object")) {
        const Text json = evaluate_text(concat_text({"JSON.stringify(", target, ")"}));
        // Arrays and objects both have typeof "object", so they are told apart by the first
        // character of their JSON text. Booleans fall through to json_type_other.
        return text_left(json, 1) == Text("[") ? json_type_array : json_type_object;
    }
    return json_type_other;
}

void JsonObject::clear() {
    evaluate(concat_text({variable_name_, "={}"}));
}

Variant JsonObject::evaluate(const Text& script) const {
    return call_member(engine_, "Eval", {Variant::from_text(script)});
}

void JsonObject::add_code(const Text& script) const {
    call_member(engine_, "AddCode", {Variant::from_text(script)});
}

Text JsonObject::evaluate_text(const Text& script) const {
    return variant_to_text(evaluate(script));
}

bool JsonObject::evaluate_bool(const Text& script) const {
    return variant_to_bool(evaluate(script));
}

Text JsonObject::bracket_target(const Text& path) const {
    // A path such as "[0]" is joined directly, giving "da[0]"; any other path is joined with a
    // dot, as in "da.name".
    if (text_left(path, 1) == Text("[")) {
        return concat_text({variable_name_, path});
    }
    return concat_text({variable_name_, ".", path});
}

Text JsonObject::dotted_target(const Text& path) const {
    return path.empty() ? variable_name_ : concat_text({variable_name_, ".", path});
}

Text JsonObject::key_target(const Text& key) const {
    return concat_text({variable_name_, ".", key});
}

}  // namespace vintrel
