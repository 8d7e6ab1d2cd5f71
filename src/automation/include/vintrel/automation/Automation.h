// The automation layer: components created by class name and driven by member name.
//
// Every failure (empty handle, unknown class or member, an error raised by the component, a
// result that does not convert) yields the empty value of the kind asked for. Nothing is
// thrown, shown or logged; callers carry on with the empty value.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vintrel/text/Text.h"

namespace vintrel {

class Component;

// Either empty or one shared instance of a component. Copying shares the instance; clearing
// releases this handle's share.
class AutomationObject {
public:
    AutomationObject() = default;
    explicit AutomationObject(std::shared_ptr<Component> instance)
        : instance_(std::move(instance)) {}

    [[nodiscard]] bool empty() const { return instance_ == nullptr; }
    [[nodiscard]] Component* get() const { return instance_.get(); }
    [[nodiscard]] long use_count() const { return instance_.use_count(); }
    void reset() { instance_.reset(); }

    friend bool operator==(const AutomationObject&, const AutomationObject&) = default;

private:
    std::shared_ptr<Component> instance_;
};

// The tagged value handed to and received from components. Text is held as UTF-16, the
// components' own string type; code page 936 is converted on the way in and out.
class Variant {
public:
    enum class Kind { empty, text, integer, real, boolean, bytes, object };

    Variant() = default;
    [[nodiscard]] static Variant from_text(const Text& text);
    [[nodiscard]] static Variant from_utf16(std::u16string text);
    [[nodiscard]] static Variant from_integer(int32_t value);
    [[nodiscard]] static Variant from_real(double value);
    [[nodiscard]] static Variant from_bool(bool value);
    [[nodiscard]] static Variant from_bytes(Bytes bytes);
    [[nodiscard]] static Variant from_object(AutomationObject object);

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(value_.index()); }
    [[nodiscard]] bool is_empty() const { return kind() == Kind::empty; }
    void clear() { value_ = std::monostate{}; }

    // Direct access for components; nullptr when the variant holds another kind.
    [[nodiscard]] const std::u16string* utf16() const {
        const auto* text = std::get_if<SharedText>(&value_);
        return text ? text->get() : nullptr;
    }
    [[nodiscard]] const int32_t* integer() const { return std::get_if<int32_t>(&value_); }
    [[nodiscard]] const double* real() const { return std::get_if<double>(&value_); }
    [[nodiscard]] const bool* boolean() const { return std::get_if<bool>(&value_); }
    [[nodiscard]] const Bytes* bytes() const { return std::get_if<Bytes>(&value_); }
    [[nodiscard]] const AutomationObject* object() const {
        return std::get_if<AutomationObject>(&value_);
    }

private:
    // Text never changes once made, so copies share it: a page-sized subject handed to a
    // component costs no copy.
    using SharedText = std::shared_ptr<const std::u16string>;
    // The order of the alternatives follows Kind.
    std::variant<std::monostate, SharedText, int32_t, double, bool, Bytes, AutomationObject> value_;
};

// The standard conversions of a result to the kind the caller asks for: a number as text is
// its decimal text, a boolean as text "-1" or "0", an empty value the empty text; a numeric
// text as a number is that number, a boolean as a number -1 or 0, a non-zero number as a
// boolean true. A value that does not convert gives the empty value of the kind.
[[nodiscard]] Text variant_to_text(const Variant& value);
[[nodiscard]] std::u16string variant_to_utf16(const Variant& value);
[[nodiscard]] double variant_to_real(const Variant& value);
// Truncated toward zero; 0 when out of the 32-bit range or not convertible.
[[nodiscard]] int32_t variant_to_integer(const Variant& value);
[[nodiscard]] bool variant_to_bool(const Variant& value);
[[nodiscard]] Bytes variant_to_bytes(const Variant& value);
[[nodiscard]] AutomationObject variant_to_object(const Variant& value);

// How a member is reached. A property write carries its value as the last argument, after
// any index arguments.
enum class MemberAccess { method, property_get, property_put, property_put_ref };

enum class DispatchStatus {
    no_member,  // the component has no member of that name reachable that way
    failed,     // the member exists but raised an error or refused its arguments
    done,
};

struct DispatchResult {
    DispatchStatus status = DispatchStatus::no_member;
    Variant value;

    [[nodiscard]] static DispatchResult no_member() { return {}; }
    [[nodiscard]] static DispatchResult failed() { return {DispatchStatus::failed, {}}; }
    [[nodiscard]] static DispatchResult done(Variant value = {}) {
        return {DispatchStatus::done, std::move(value)};
    }
};

// What every component implements: one entry point that finds a member by name (without
// regard to letter case, see member_is) and runs it.
class Component {
public:
    virtual ~Component() = default;
    virtual DispatchResult invoke(std::string_view member, MemberAccess access,
                                  std::span<const Variant> arguments) = 0;
};

// ASCII-case-insensitive comparison of member names.
[[nodiscard]] bool member_is(std::string_view member, std::string_view name);

// Makes a new instance, or returns nullptr to refuse creation.
using ComponentFactory = std::function<std::shared_ptr<Component>()>;

// Installs a built-in component under its class name; a class already provided keeps its
// first factory. Each layer provides its own component before it creates one.
void provide_component(std::string_view class_name, ComponentFactory factory);

// Puts another factory in place of a class for the lifetime of this object (tests use it to
// record calls or to refuse creation). Overrides nest; the innermost wins.
class ComponentOverride {
public:
    ComponentOverride(std::string_view class_name, ComponentFactory factory);
    ~ComponentOverride();
    ComponentOverride(const ComponentOverride&) = delete;
    ComponentOverride& operator=(const ComponentOverride&) = delete;

private:
    std::string class_name_;
    uint64_t id_;
};

// The component system's use by the calling thread. Calls pair up; component_use_depth()
// tells how many initialisations of this thread are not yet ended.
void initialise_components();
void end_components();
[[nodiscard]] int component_use_depth();

// On success the handle's previous instance is released and the new one stored; on failure
// the handle is unchanged.
[[nodiscard]] bool create_component(AutomationObject& handle, std::string_view class_name);

// A method call, else a property read, else a property write.
Variant call_member(const AutomationObject& handle, std::string_view name,
                    std::initializer_list<Variant> arguments = {});
// A property read (with an optional index), else a method call.
[[nodiscard]] Variant read_property(const AutomationObject& handle, std::string_view name);
[[nodiscard]] Variant read_property(const AutomationObject& handle, std::string_view name,
                                    const Variant& index);
// A property write, else a write by reference, else a method call.
bool write_property(const AutomationObject& handle, std::string_view name, const Variant& value);
bool write_property(const AutomationObject& handle, std::string_view name, const Variant& index,
                    const Variant& value);

[[nodiscard]] bool is_empty(const AutomationObject& handle);
void clear_handle(AutomationObject& handle);
void copy_handle(AutomationObject& target, const AutomationObject& source);

}  // namespace vintrel
