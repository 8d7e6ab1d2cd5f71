/*
 * Exercises the component layer through Probe, a test component that is registered under a class
 * name by ComponentOverride or provide_component and then created with create_component. The tests
 * check how a class name is looked up and which registration wins. They check how a member call
 * falls back from one way of access to the next, that the failures tried yield an empty Variant or
 * false, and how handles share and release their instance. They also cover how Variants convert
 * between kinds and that initialise_components and end_components keep a per-thread count. Each
 * test that needs a Probe keeps a ProbeClass alive so its override is in place, and reaches the
 * created instance through ProbeClass::last.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vintrel/automation/Automation.h"

namespace vintrel {

namespace {

// A component with one member of each kind, recording how it was reached.
class Probe : public Component {
public:
    // Each entry is the member name exactly as it was passed, case included, joined by a colon to
    // the way of access; TriesTheWaysOfReachingAMemberInOrder compares the whole list.
    std::vector<std::string> calls;
    // Backs the Value property: a put with one argument stores it, and a get returns it.
    Variant stored;

    DispatchResult invoke(std::string_view member, MemberAccess access,
                          std::span<const Variant> arguments) override {
        // Any access other than the first three is written as put_ref.
        const char* way = access == MemberAccess::method         ? "method"
                          : access == MemberAccess::property_get ? "get"
                          : access == MemberAccess::property_put ? "put"
                                                                 : "put_ref";
        calls.push_back(std::string(member) + ":" + way);
        // The test writes "value" and reads "VALUE" and gets 7 back, so member_is matches names
        // whatever their case.
        if (member_is(member, "Echo") && access == MemberAccess::method) {
            // Echo returns its last argument, or an empty Variant when it is called with none.
            return DispatchResult::done(arguments.empty() ? Variant() : arguments.back());
        }
        if (member_is(member, "Value")) {
            if (access == MemberAccess::property_get)
                return DispatchResult::done(stored);
            // A put with any argument count but one falls through to no_member.
            if (access == MemberAccess::property_put && arguments.size() == 1) {
                stored = arguments[0];
                return DispatchResult::done();
            }
        }
        // ByRefOnly answers only by-reference puts, so an ordinary put of it gets no_member and
        // write_property goes on to try the by-reference way.
        if (member_is(member, "ByRefOnly") && access == MemberAccess::property_put_ref) {
            return DispatchResult::done();
        }
        // Fails answers every way of access with failed rather than no_member, and
        // EveryFailureYieldsTheEmptyValue shows that failed ends the fallback.
        if (member_is(member, "Fails"))
            return DispatchResult::failed();
        // no_member is the answer that lets the caller try its next way of access.
        return DispatchResult::no_member();
    }
};

// Registers Test.Probe for as long as it lives and keeps the instance it made most recently in
// last, so a test can inspect what its handle reaches.
struct ProbeClass {
    std::shared_ptr<Probe> last;
    // The factory sets last before returning it, so last is the instance behind the newest handle
    // created through this registration.
    ComponentOverride registration{"Test.Probe", [this] {
                                       last = std::make_shared<Probe>();
                                       return last;
                                   }};
};

TEST(Automation, CreatesByClassNameAndKeepsTheHandleOnFailure) {
    ProbeClass probe_class;
    AutomationObject handle;
    // The case of the class name does not matter: "test.PROBE" finds the override registered as
    // "Test.Probe".
    ASSERT_TRUE(create_component(handle, "test.PROBE"));
    EXPECT_EQ(handle.get(), probe_class.last.get());

    // A failing create must leave the handle as it was; comparing it with this copy checks that it
    // still refers to the same instance.
    const AutomationObject before = handle;
    EXPECT_FALSE(create_component(handle, "No.Such.Class"));
    EXPECT_EQ(handle, before);
    {
        // A factory returning null counts as a failure, and this inner override hides the outer
        // one until the block ends.
        ComponentOverride refusing("Test.Probe", [] { return nullptr; });
        EXPECT_FALSE(create_component(handle, "Test.Probe"));
        EXPECT_EQ(handle, before);
    }
    // The refusing override is gone: the outer registration is back.
    AutomationObject again;
    EXPECT_TRUE(create_component(again, "Test.Probe"));
}

TEST(Automation, ProvidedClassesKeepTheirFirstFactoryAndOverridesWin) {
    // Counting the calls of each factory shows which of the two create_component used.
    int made_first = 0, made_second = 0;
    provide_component("Test.Provided", [&] {
        ++made_first;
        return std::make_shared<Probe>();
    });
    // A second provide_component under the same name is ignored, which is why made_second stays 0.
    provide_component("Test.Provided", [&] {
        ++made_second;
        return std::make_shared<Probe>();
    });
    AutomationObject handle;
    ASSERT_TRUE(create_component(handle, "Test.Provided"));
    EXPECT_EQ(made_first, 1);
    EXPECT_EQ(made_second, 0);
    // An override beats a provided class even when the override's factory refuses.
    ComponentOverride refusing("Test.Provided", [] { return nullptr; });
    EXPECT_FALSE(create_component(handle, "Test.Provided"));
}

TEST(Automation, TriesTheWaysOfReachingAMemberInOrder) {
    ProbeClass probe_class;
    AutomationObject handle;
    ASSERT_TRUE(create_component(handle, "Test.Probe"));
    Probe& probe = *probe_class.last;

    // write_property tries a plain put first; Probe accepts value:put, so no by-reference put is
    // attempted after it.
    EXPECT_TRUE(write_property(handle, "value", Variant::from_integer(7)));
    EXPECT_EQ(variant_to_integer(read_property(handle, "VALUE")), 7);
    // Value answers no method, so call_member falls back to a property read, which records
    // Value:method and then Value:get.
    EXPECT_EQ(variant_to_integer(call_member(handle, "Value")), 7);  // method, then a read
    // The plain put gets no_member and the by-reference put then succeeds, which adds two entries.
    EXPECT_TRUE(write_property(handle, "ByRefOnly", Variant::from_integer(1)));
    EXPECT_EQ(variant_to_text(call_member(handle, "Echo", {Variant::from_text("hi")})), Text("hi"));
    // Five calls give seven entries, because two of them needed a second way of access.
    EXPECT_EQ(probe.calls,
              (std::vector<std::string>{"value:put", "VALUE:get", "Value:method", "Value:get",
                                        "ByRefOnly:put", "ByRefOnly:put_ref", "Echo:method"}));
}

TEST(Automation, EveryFailureYieldsTheEmptyValue) {
    ProbeClass probe_class;
    AutomationObject handle;
    ASSERT_TRUE(create_component(handle, "Test.Probe"));
    // A default-made AutomationObject is empty, and each call through it below fails without
    // reaching any component.
    const AutomationObject empty;

    EXPECT_TRUE(call_member(handle, "Fails").is_empty());
    EXPECT_TRUE(call_member(handle, "Missing").is_empty());
    EXPECT_FALSE(write_property(handle, "Fails", Variant::from_integer(1)));
    EXPECT_FALSE(write_property(handle, "Missing", Variant::from_integer(1)));
    EXPECT_TRUE(call_member(empty, "Echo", {Variant::from_integer(1)}).is_empty());
    EXPECT_TRUE(read_property(empty, "Value").is_empty());
    EXPECT_FALSE(write_property(empty, "Value", Variant::from_integer(1)));
    // A failing member reached first stops the search: no read is tried after it.
    probe_class.last->calls.clear();
    // The result is dropped; only the attempts that were recorded matter here.
    call_member(handle, "Fails");
    EXPECT_EQ(probe_class.last->calls, std::vector<std::string>{"Fails:method"});
}

TEST(Automation, HandlesShareAndReleaseTheirInstance) {
    ProbeClass probe_class;
    AutomationObject first;
    ASSERT_TRUE(create_component(first, "Test.Probe"));
    // The weak_ptr watches the instance without keeping it alive, and last is reset so that only
    // the handles hold references to it.
    std::weak_ptr<Probe> instance = probe_class.last;
    probe_class.last.reset();

    AutomationObject second;
    copy_handle(second, first);
    // A use_count of 2 shows that copy_handle shares the instance instead of creating a new one.
    EXPECT_EQ(first.use_count(), 2);
    clear_handle(first);
    EXPECT_TRUE(is_empty(first));
    EXPECT_FALSE(instance.expired());
    clear_handle(second);
    EXPECT_TRUE(instance.expired());
    clear_handle(second);  // clearing an empty handle does nothing
    EXPECT_TRUE(is_empty(second));
}

TEST(Automation, ConvertsResultsToTheKindAskedFor) {
    struct Row {
        Variant value;
        const char* text;
        double real;
        bool boolean;
    };
    // Each row gives a value and its expected text, real and boolean conversions. For example,
    // true becomes "-1" and -1, the text "1e3" reads as 1000, the text "True" is true as a boolean
    // but reads as 0 as a real, and bytes convert to empty text, 0 and false.
    const Row rows[] = {
        {Variant(), "", 0, false},
        {Variant::from_bool(true), "-1", -1, true},
        {Variant::from_bool(false), "0", 0, false},
        {Variant::from_integer(-12), "-12", -12, true},
        {Variant::from_real(2.5), "2.5", 2.5, true},
        {Variant::from_real(0.1), "0.1", 0.1, true},
        {Variant::from_text(" 42 "), " 42 ", 42, true},
        {Variant::from_text("1e3"), "1e3", 1000, true},
        {Variant::from_text("abc"), "abc", 0, false},
        {Variant::from_text("True"), "True", 0, true},
        {Variant::from_text("inf"), "inf", 0, false},
        {Variant::from_bytes(Bytes(std::string("ab"))), "", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(variant_to_text(row.value), Text(row.text));
        EXPECT_DOUBLE_EQ(variant_to_real(row.value), row.real);
        EXPECT_EQ(variant_to_bool(row.value), row.boolean);
    }
    // A real converts to an integer by truncating toward zero, so -2.9 gives -2, while 1e12 gives
    // 0.
    EXPECT_EQ(variant_to_integer(Variant::from_real(-2.9)), -2);
    EXPECT_EQ(variant_to_integer(Variant::from_real(1e12)), 0);
    // Byte values keep embedded zero bytes: three bytes go in and a size of three comes out.
    EXPECT_EQ(variant_to_bytes(Variant::from_bytes(Bytes(std::string("a\0b", 3)))).size(), 3);
    // Asking for bytes or for an object from text yields an empty result rather than a conversion.
    EXPECT_TRUE(variant_to_bytes(Variant::from_text("ab")).empty());
    EXPECT_TRUE(variant_to_object(Variant::from_text("ab")).empty());
}

TEST(Automation, TextCrossesTheCodePageLayer) {
    // 中文 in code page 936 is held as UTF-16 inside the variant and comes back unchanged.
    const Variant value = Variant::from_text("\xD6\xD0\xCE\xC4");
    EXPECT_EQ(*value.utf16(), u"\u4E2D\u6587");
    EXPECT_EQ(variant_to_text(value), Text("\xD6\xD0\xCE\xC4"));
    // A UTF-16 character that the narrow text cannot hold comes back as "?".
    EXPECT_EQ(variant_to_text(Variant::from_utf16(u"\u0E01")), Text("?"));
}

TEST(Automation, CountsTheComponentSystemUsePerThread) {
    // The count starts from whatever depth this thread already has, so the check is relative to
    // it, and each initialise must be matched by an end.
    const int depth = component_use_depth();
    initialise_components();
    initialise_components();
    EXPECT_EQ(component_use_depth(), depth + 2);
    end_components();
    end_components();
    EXPECT_EQ(component_use_depth(), depth);
}

}  // namespace

}  // namespace vintrel
