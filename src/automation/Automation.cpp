// Component registry, the per-thread use count, and member dispatch in the orders each call
// kind tries.
#include "vintrel/automation/Automation.h"

#include <mutex>
#include <vector>

#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

// One class name bound to the factory that makes its components; names are compared without regard
// to case.
struct Registration {
    std::string class_name;
    uint64_t id;  // 0 for a provided built-in
    ComponentFactory factory;
};

// Shared by every thread, so each read or change of the lists takes the mutex.
struct Registry {
    std::mutex mutex;
    std::vector<Registration> overrides;  // innermost last
    std::vector<Registration> provided;
    // Override ids start at 1 and only grow, so none equals the 0 of a provided entry, and a
    // removed override's id is not handed out again.
    uint64_t next_id = 1;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Counts initialise_components calls not yet ended, on this thread only; end_components stops at
// zero, so extra ends leave it at 0.
thread_local int use_depth = 0;

// Tries each way of reaching the member in turn; the first way the component knows decides.
Variant dispatch(const AutomationObject& handle, std::string_view name,
                 std::initializer_list<MemberAccess> ways, std::span<const Variant> arguments,
                 bool* succeeded = nullptr) {
    // Cleared first so that every early return reports failure.
    if (succeeded)
        *succeeded = false;
    Component* component = handle.get();
    if (!component)
        return {};
    // A way the component lacks moves on to the next one; a failure in a way it has ends the
    // search with an empty result, and the later ways go untried. For example, call_member on a
    // name that answers only to property_get gets no_member from method and then returns the
    // property_get value.
    for (MemberAccess way : ways) {
        DispatchResult result = component->invoke(name, way, arguments);
        if (result.status == DispatchStatus::no_member)
            continue;
        if (result.status == DispatchStatus::failed)
            return {};
        if (succeeded)
            *succeeded = true;
        return std::move(result.value);
    }
    return {};
}

}  // namespace

bool member_is(std::string_view member, std::string_view name) {
    return equals_ignoring_case(member, name);
}

void provide_component(std::string_view class_name, ComponentFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A second provide for the same name, in any letter case, keeps the first factory.
    for (const Registration& entry : r.provided) {
        if (member_is(entry.class_name, class_name))
            return;
    }
    r.provided.push_back({std::string(class_name), 0, std::move(factory)});
}

ComponentOverride::ComponentOverride(std::string_view class_name, ComponentFactory factory)
    : class_name_(class_name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    id_ = r.next_id++;
    r.overrides.push_back({class_name_, id_, std::move(factory)});
}

ComponentOverride::~ComponentOverride() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Removes only this override's entry, so overrides of one name may end in any order and the
    // newest remaining one still wins.
    std::erase_if(r.overrides, [this](const Registration& entry) { return entry.id == id_; });
}

void initialise_components() {
    ++use_depth;
}

void end_components() {
    if (use_depth > 0)
        --use_depth;
}

int component_use_depth() {
    return use_depth;
}

bool create_component(AutomationObject& handle, std::string_view class_name) {
    ComponentFactory factory;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // Overrides are searched newest first and win over provided factories; the factory is
        // copied so that it runs after the lock is released.
        for (auto entry = r.overrides.rbegin(); entry != r.overrides.rend() && !factory; ++entry) {
            if (member_is(entry->class_name, class_name))
                factory = entry->factory;
        }
        for (auto entry = r.provided.begin(); entry != r.provided.end() && !factory; ++entry) {
            if (member_is(entry->class_name, class_name))
                factory = entry->factory;
        }
    }
    if (!factory)
        return false;
    std::shared_ptr<Component> instance = factory();
    // Both failing paths leave the handle as it was.
    if (!instance)
        return false;
    handle = AutomationObject(std::move(instance));
    return true;
}

Variant call_member(const AutomationObject& handle, std::string_view name,
                    std::initializer_list<Variant> arguments) {
    // A call tries the member as a method first, then as a property read, then as a property
    // write.
    return dispatch(handle, name,
                    {MemberAccess::method, MemberAccess::property_get, MemberAccess::property_put},
                    std::span(arguments.begin(), arguments.size()));
}

// A read tries the property getter before a method of the same name.
Variant read_property(const AutomationObject& handle, std::string_view name) {
    return dispatch(handle, name, {MemberAccess::property_get, MemberAccess::method}, {});
}

Variant read_property(const AutomationObject& handle, std::string_view name, const Variant& index) {
    return dispatch(handle, name, {MemberAccess::property_get, MemberAccess::method},
                    std::span(&index, 1));
}

bool write_property(const AutomationObject& handle, std::string_view name, const Variant& value) {
    bool succeeded = false;
    // The value produced is dropped; only whether some way accepted the write is returned.
    dispatch(handle, name,
             {MemberAccess::property_put, MemberAccess::property_put_ref, MemberAccess::method},
             std::span(&value, 1), &succeeded);
    return succeeded;
}

bool write_property(const AutomationObject& handle, std::string_view name, const Variant& index,
                    const Variant& value) {
    // The index goes before the value.
    const Variant arguments[] = {index, value};
    bool succeeded = false;
    dispatch(handle, name,
             {MemberAccess::property_put, MemberAccess::property_put_ref, MemberAccess::method},
             arguments, &succeeded);
    return succeeded;
}

bool is_empty(const AutomationObject& handle) {
    return handle.empty();
}

void clear_handle(AutomationObject& handle) {
    handle.reset();
}

void copy_handle(AutomationObject& target, const AutomationObject& source) {
    target = source;
}

}  // namespace vintrel
