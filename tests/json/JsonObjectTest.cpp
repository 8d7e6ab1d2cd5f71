/*
 * Tests JsonObject, which keeps a JSON value in a script engine component as the variable da and
 * does every read and write by evaluating script text such as da.a='x' or JSON.stringify(da).
 * parse starts a fresh engine (language, prelude, var da={}) and then evaluates the caller's text
 * through eval, so the text is treated as an expression. Copies share one engine, while get_object
 * copies through JSON text into a new engine. The tests also pin the component use count, the
 * behaviour with no component, the run limit and ScriptBudget. Through RecordingScript, installed
 * by ScriptRecorder, they pin the exact scripts each operation sends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScriptComponent.h"
#include "ScriptEngine.h"
#include "ScriptPrelude.h"
#include "vintrel/automation/Automation.h"
#include "vintrel/json/JsonObject.h"
#include "vintrel/json/ScriptBudget.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// Fails the current test, printing the text, when parse rejects it. It still returns the object so
// the caller's later checks run.
JsonObject parsed(const Text& text) {
    JsonObject object;
    EXPECT_TRUE(object.parse(text)) << text.str();
    return object;
}

// Copies the keys into std::string so a whole listing can be compared, in order, with one
// EXPECT_EQ.
std::vector<std::string> members_of(const TextArray& keys) {
    std::vector<std::string> members;
    for (const Text& key : keys) {
        members.push_back(key.str());
    }
    return members;
}

TEST(JsonObject, ReadsAnObjectByPath) {
    JsonObject object = parsed("{\"a\":1,\"b\":\"x\"}");
    EXPECT_EQ(object.get_text("a"), Text("1"));
    EXPECT_EQ(object.get_text("b"), Text("x"));
    EXPECT_EQ(object.value_type("a"), json_type_number);
    EXPECT_EQ(object.value_type("b"), json_type_string);
    // A missing member reports json_type_null. With no path, value_type describes the whole value,
    // and list_keys keeps the source order a, b.
    EXPECT_EQ(object.value_type("c"), json_type_null);
    EXPECT_EQ(object.value_type(), json_type_object);
    EXPECT_EQ(object.member_count(), 2);
    TextArray keys;
    EXPECT_EQ(object.list_keys(keys), 2);
    EXPECT_EQ(members_of(keys), (std::vector<std::string>{"a", "b"}));
    // true asks for the JSON form, so a string comes back quoted.
    EXPECT_EQ(object.get_text("b", true), Text("\"x\""));
    EXPECT_EQ(object.get_property_json("a"), Text("1"));
}

TEST(JsonObject, ReadsAnArrayByIndex) {
    JsonObject object = parsed("[10,20]");
    EXPECT_EQ(object.value_type(), json_type_array);
    EXPECT_EQ(object.member_count(), 2);
    EXPECT_EQ(object.get_member_text(1), Text("20"));
    // An empty path means the value itself, so this reads element 0 of the top array as JSON.
    EXPECT_EQ(object.get_member_text(0, "", true), Text("10"));
    EXPECT_EQ(object.get_text("[1]"), Text("20"));
    EXPECT_EQ(object.to_text(), Text("[10,20]"));
}

TEST(JsonObject, FormatsNumbersItself) {
    JsonObject object = parsed("{\"r\":0.1,\"big\":1e21,\"neg\":-3,\"t\":true,\"f\":false}");
    EXPECT_EQ(object.get_text("r"), Text("0.1"));
    // Formatted by the object, not by JSON.stringify: 1e21 reads with a signed three-digit
    // exponent.
    EXPECT_EQ(object.get_text("big"), Text("1e+021"));
    EXPECT_EQ(object.get_text("neg"), Text("-3"));
    // Booleans read as -1 and 0, and are of no JSON type code of their own.
    EXPECT_EQ(object.get_text("t"), Text("-1"));
    EXPECT_EQ(object.get_text("f"), Text("0"));
    EXPECT_EQ(object.get_number("t"), -1);
    EXPECT_EQ(object.get_number("f"), 0);
    EXPECT_EQ(object.value_type("t"), json_type_other);
}

// parsed is what parse returns. json is what to_text gives afterwards, which is empty text for an
// undefined value.
struct ParseRow {
    const char* reason;
    Text text;
    bool parsed;
    Text json;
};

// parse wraps the text in eval, so a JSON string holding code runs a second time. null and an
// unknown name fail while da stringifies to null, and the empty text leaves da undefined, so
// to_text is empty.
TEST(JsonObject, ParseEvaluatesTheTextAsAnExpression) {
    const std::vector<ParseRow> rows = {
        {"null gives no value", "null", false, "null"},
        {"a lone brace is rejected", "{", false, "null"},
        {"the empty text leaves the value undefined", "", false, ""},
        {"a JSON string is evaluated once more", "\"1+1\"", true, "2"},
        {"a string naming nothing fails", "\"abc\"", false, "null"},
        {"a broken array is rejected", "[1,", false, "null"},
        {"a boolean is a value", "true", true, "true"},
        {"blanks around the text", "  {\"a\" : [1, {}]}  ", true, "{\"a\":[1,{}]}"},
        // {"n":"解析"} in code page 936.
        {"Chinese text", "{\"n\":\"\xBD\xE2\xCE\xF6\"}", true, "{\"n\":\"\xBD\xE2\xCE\xF6\"}"},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.reason);
        JsonObject object;
        EXPECT_EQ(object.parse(row.text), row.parsed);
        EXPECT_EQ(object.to_text(), row.json);
    }
}

TEST(JsonObject, ParseForgetsEverythingBefore) {
    JsonObject object = parsed("{\"a\":1}");
    // With true, the text is assigned to da as code, which also creates a global kept_global in
    // this engine. The new engine started by parse no longer has it.
    object.set_value("kept_global = 1", true);
    EXPECT_TRUE(object.parse("[typeof kept_global]"));
    EXPECT_EQ(object.to_text(), Text("[\"undefined\"]"));
}

TEST(JsonObject, ReadsTheResolversAnswer) {
    JsonObject object;
    // clear on a newly built object must not stop the later parse from succeeding.
    object.clear();
    ASSERT_TRUE(
        object.parse("{\"zt\":1,\"dom\":\"https:\\/\\/"
                     "dl.example.com\",\"url\":\"?Ab3dE\\u0026x=1\",\"inf\":0}"));
    // The escaped slashes and the u0026 escape are decoded by the engine, giving / and &.
    EXPECT_EQ(object.get_text("dom"), Text("https://dl.example.com"));
    EXPECT_EQ(object.get_text("url"), Text("?Ab3dE&x=1"));
    EXPECT_EQ(object.get_text("zt"), Text("1"));
}

TEST(JsonObject, HasPropertyIsFalseOnlyForNullAndMissing) {
    JsonObject object = parsed("{\"n\":null,\"z\":0,\"e\":\"\",\"f\":false}");
    // The script is da.n !=null, a loose comparison. So only null and undefined read as absent,
    // while 0, the empty string and false count as present.
    EXPECT_FALSE(object.has_property("n"));
    EXPECT_FALSE(object.has_property("missing"));
    EXPECT_TRUE(object.has_property("z"));
    EXPECT_TRUE(object.has_property("e"));
    EXPECT_TRUE(object.has_property("f"));
}

TEST(JsonObject, WritesProperties) {
    JsonObject object;
    object.set_property("a", "x");
    EXPECT_EQ(object.to_text(), Text("{\"a\":\"x\"}"));
    object.set_property("a", "it's");  // breaks the quoting: nothing changes
    EXPECT_EQ(object.to_text(), Text("{\"a\":\"x\"}"));
    // With raw true, empty text becomes eval({}), an empty object. set_property_json with empty
    // text runs eval(), leaving a undefined, which value_type reports as null.
    object.set_property("a", "", true);
    EXPECT_EQ(object.to_text(), Text("{\"a\":{}}"));
    object.set_property("b", "[1,{\"c\":2}]", true);
    EXPECT_EQ(object.get_property_json("b"), Text("[1,{\"c\":2}]"));
    object.set_property_json("a", "");
    EXPECT_EQ(object.value_type("a"), json_type_null);
    object.set_number("n", 2.5);
    EXPECT_EQ(object.get_text("n"), Text("2.5"));
    EXPECT_EQ(object.get_number("n"), 2.5);
}

TEST(JsonObject, AppendsMembers) {
    JsonObject object;
    // append_member replaces anything at the path that is not an array with a new array before
    // pushing. So the object at o is discarded, and raw true pushes the text unquoted.
    object.append_member("x", "list");
    EXPECT_EQ(object.to_text(), Text("{\"list\":[\"x\"]}"));
    object.append_member("y", "list");
    object.append_member("5", "list", true);
    EXPECT_EQ(object.to_text(), Text("{\"list\":[\"x\",\"y\",5]}"));
    EXPECT_EQ(object.member_count("list"), 3);
    EXPECT_EQ(object.get_member_text(1, "list"), Text("y"));

    object.set_property_json("o", "{\"k\":1}");
    object.append_member("z", "o");
    EXPECT_EQ(object.get_property_json("o"), Text("[\"z\"]"));

    object.append_member("1", "", true);  // the value itself becomes an array
    EXPECT_EQ(object.to_text(), Text("[1]"));
}

TEST(JsonObject, EditsMembersAndReplacesTheValue) {
    JsonObject object = parsed("[1,2,3]");
    // Removal uses splice, so indexes shift. set_member at index 2 of the two-element array then
    // adds a third.
    object.remove_member(0);
    EXPECT_EQ(object.to_text(), Text("[2,3]"));
    object.set_member(1, "q");
    object.set_member(2, "true", true);
    EXPECT_EQ(object.to_text(), Text("[2,\"q\",true]"));

    // 3 leaves the value as it was, 0 and 4 give an empty object, and 5 gives an empty array.
    object.reset_to_type(3);
    EXPECT_EQ(object.to_text(), Text("[2,\"q\",true]"));
    object.reset_to_type(0);
    EXPECT_EQ(object.to_text(), Text("{}"));
    object.reset_to_type(5);
    EXPECT_EQ(object.to_text(), Text("[]"));
    object.reset_to_type(4);
    EXPECT_EQ(object.to_text(), Text("{}"));

    object.set_property("a", "1");
    object.remove_member(0);  // an object has no splice
    EXPECT_EQ(object.to_text(), Text("{\"a\":\"1\"}"));

    // Without raw, set_value quotes the text, so da becomes a string.
    object.set_value("abc");
    EXPECT_EQ(object.value_type(), json_type_string);
    EXPECT_EQ(object.to_text(), Text("\"abc\""));
    object.clear();
    EXPECT_EQ(object.to_text(), Text("{}"));
}

// json is parsed, path names the value to list, and keys is the expected listing in order.
struct KeysRow {
    Text json;
    Text path;
    std::vector<std::string> keys;
};

// Keys are gathered by a for-in loop into the engine global ary, joined with commas, and ary is
// set to null afterwards. A missing path iterates nothing, giving zero keys.
TEST(JsonObject, ListsKeysWithoutThePreludesMembers) {
    const std::vector<KeysRow> rows = {
        {"{\"b\":1,\"a\":2}", "", {"b", "a"}},
        {"{}", "", {}},
        {"[5,6,7]", "", {"0", "1", "2"}},
        {"{\"inner\":{\"k\":1}}", "inner", {"k"}},
        {"{\"a\":1}", "missing", {}},
        // The two names are cut out of the listing: an own key of exactly that name is dropped,
        // and a last key that ends in one of them loses that ending.
        {"{\"parseJSON\":1,\"c\":2}", "", {"c"}},
        {"{\"c\":1,\"xtoJSONString\":2}", "", {"c", "x"}},
    };
    for (const KeysRow& row : rows) {
        SCOPED_TRACE(row.json.str());
        JsonObject object = parsed(row.json);
        // Seeded with a stale entry to show list_keys replaces the array's contents instead of
        // adding to them.
        TextArray keys(std::vector<Text>{"stale"});
        EXPECT_EQ(object.list_keys(keys, row.path), static_cast<int32_t>(row.keys.size()));
        EXPECT_EQ(members_of(keys), row.keys);
        // Assigning ary to da as code shows the listing variable holds null after every call.
        object.set_value("ary", true);  // the engine's listing variable is emptied again
        EXPECT_EQ(object.to_text(), Text("null"));
    }
}

TEST(JsonObject, GetObjectCopiesThroughJsonText) {
    JsonObject object = parsed("{\"a\":{\"b\":1},\"list\":[1,{\"k\":2}]}");
    // Built by parsing JSON.stringify of the path into a new engine. Edits on either side stay
    // apart, and clearing the source leaves the copy whole.
    JsonObject inner = object.get_object("a");
    EXPECT_EQ(inner.to_text(), Text("{\"b\":1}"));
    EXPECT_NE(inner.engine(), object.engine());
    inner.set_number("b", 2);
    EXPECT_EQ(object.get_text("a.b"), Text("1"));
    object.clear();
    EXPECT_EQ(inner.get_text("b"), Text("2"));

    JsonObject list = parsed("[1,{\"k\":2}]");
    EXPECT_EQ(list.get_member_object(1).to_text(), Text("{\"k\":2}"));
    EXPECT_EQ(list.get_object("[1]").get_text("k"), Text("2"));

    // An index past the end stringifies to nothing, so the copy holds an undefined value:
    // value_type gives null and to_text gives empty text.
    JsonObject nothing = list.get_object("[7]");
    EXPECT_EQ(nothing.value_type(), json_type_null);
    EXPECT_EQ(nothing.to_text(), Text());
}

TEST(JsonObject, CopiesShareTheEngine) {
    // Copy construction, copy() and assignment all point at one engine and the same variable da,
    // so a change made through any of them is seen by all.
    JsonObject original = parsed("{\"a\":1}");
    JsonObject copied(original);
    JsonObject made = original.copy();
    JsonObject assigned;
    assigned = original;
    EXPECT_EQ(copied.engine(), original.engine());
    EXPECT_EQ(made.engine(), original.engine());
    EXPECT_EQ(assigned.engine(), original.engine());
    EXPECT_EQ(copied.variable_name(), Text("da"));

    original.set_number("b", 2);
    EXPECT_EQ(copied.to_text(), Text("{\"a\":1,\"b\":2}"));
    made.clear();
    EXPECT_EQ(original.to_text(), Text("{}"));
    EXPECT_EQ(assigned.to_text(), Text("{}"));

    // A parse starts a new engine for that object only.
    EXPECT_TRUE(original.parse("[1]"));
    EXPECT_NE(copied.engine(), original.engine());
    EXPECT_EQ(copied.to_text(), Text("{}"));
}

TEST(JsonObject, LeavesTheThreadsComponentUseAsItFoundIt) {
    // Constructing an object raises this thread's use count, while parsing and restarting the
    // engine raise it no further. Copies, get_object and destroy must together leave the count
    // back at depth once the scope ends.
    const int depth = component_use_depth();
    {
        JsonObject object;
        EXPECT_GT(component_use_depth(), depth);
        const int held = component_use_depth();
        object.parse("{\"a\":{}}");
        object.start_engine();
        object.parse("[]");
        EXPECT_EQ(component_use_depth(), held);
        JsonObject copied(object);
        JsonObject assigned;
        assigned = object;
        JsonObject inner = copied.get_object("a");
        object.destroy();
        // After destroy the object has no engine, so to_text gives empty text.
        EXPECT_EQ(object.to_text(), Text());
    }
    EXPECT_EQ(component_use_depth(), depth);
}

TEST(JsonObject, WithoutAComponentEveryOperationGivesItsEmptyResult) {
    const int depth = component_use_depth();
    {
        // The factory returns no component, so the object has no engine. value_type then reports
        // json_type_other, unlike the json_type_null of a missing member, and list_keys still
        // empties the stale array.
        ComponentOverride refused(script_component_class, [] { return nullptr; });
        JsonObject object;
        EXPECT_TRUE(object.engine().empty());
        EXPECT_FALSE(object.parse("{\"a\":1}"));
        object.set_property("a", "x");
        EXPECT_EQ(object.to_text(), Text());
        EXPECT_EQ(object.get_text("a"), Text());
        EXPECT_EQ(object.get_text("a", true), Text());
        EXPECT_EQ(object.get_number("a"), 0);
        EXPECT_EQ(object.member_count(), 0);
        EXPECT_FALSE(object.has_property("a"));
        EXPECT_EQ(object.value_type(), json_type_other);
        TextArray keys(std::vector<Text>{"stale"});
        EXPECT_EQ(object.list_keys(keys), 0);
        EXPECT_EQ(keys.count(), 0);
        EXPECT_EQ(object.get_object("a").value_type(), json_type_other);
    }
    EXPECT_EQ(component_use_depth(), depth);
}

TEST(JsonObject, ParseOfNetworkTextIsConfined) {
    JsonObject object;
    const auto started = std::chrono::steady_clock::now();
    // An endless loop must be cut off by script_run_limit; the extra three seconds leave room for
    // a slow machine.
    EXPECT_FALSE(object.parse("(function(){while(true){}})()"));
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              script_run_limit + std::chrono::seconds(3));
    // A string that doubles forever and a read of Duktape.version both make parse fail. The same
    // object then parses normally, so a stopped script leaves the object usable.
    EXPECT_FALSE(object.parse("(function(){var s='x';for(;;){s=s+s;}})()"));
    EXPECT_FALSE(object.parse("[Duktape.version]"));
    EXPECT_TRUE(object.parse("{\"a\":[1,2]}"));
    EXPECT_EQ(object.get_member_text(1, "a"), Text("2"));
}

// Only the time scripts run is charged to a budget: time spent between runs (a slow network)
// leaves it whole, while a run that spends it leaves nothing for the runs after it.
TEST(JsonObject, ABudgetIsSpentByScriptsOnlyNeverByTheTimeBetweenThem) {
    {
        // The 200 ms budget survives a 400 ms sleep because only script time is charged, so the
        // parse works and some budget remains.
        const ScriptBudget budget{std::chrono::milliseconds(200)};
        JsonObject object;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(object.parse("{\"dom\":\"d\"}"));
        EXPECT_EQ(object.get_text("dom"), Text("d"));
        EXPECT_GT(ScriptBudget::left().value_or(std::chrono::nanoseconds(0)),
                  std::chrono::nanoseconds(0));
    }
    // Outside any ScriptBudget scope, left() has no value.
    EXPECT_FALSE(ScriptBudget::left().has_value());
    {
        const ScriptBudget outer{std::chrono::milliseconds(300)};
        JsonObject object;
        {
            // The inner budget's 60 seconds do not extend the outer one. The loop still ends, the
            // outer budget then shows nothing left, and the next parse fails.
            const ScriptBudget inner{std::chrono::seconds(60)};
            EXPECT_FALSE(object.parse("(function(){while(true){}})()"));
        }
        ASSERT_TRUE(ScriptBudget::left().has_value());
        EXPECT_LE(*ScriptBudget::left(), std::chrono::nanoseconds(0));
        EXPECT_FALSE(object.parse("{\"dom\":\"d\"}"));
    }
}

// The scripts that reach the component, recorded on their way in.
class RecordingScript final : public Component {
public:
    // Wraps a real script component and logs each call before forwarding it unchanged.
    RecordingScript(std::shared_ptr<Component> script, std::vector<std::string>& log)
        : script_(std::move(script)), log_(log) {}

    DispatchResult invoke(std::string_view member, MemberAccess access,
                          std::span<const Variant> arguments) override {
        // An entry is the member name followed by the last argument as UTF-8. The prelude's text
        // is written as <prelude> so the expected logs stay short.
        std::string entry(member);
        if (!arguments.empty()) {
            const std::string text = utf16_to_utf8(variant_to_utf16(arguments.back()));
            entry += " " + (text == script_prelude().str() ? std::string("<prelude>") : text);
        }
        log_.push_back(entry);
        return script_->invoke(member, access, arguments);
    }

private:
    std::shared_ptr<Component> script_;
    // Held by reference, so the vector must outlive this component.
    std::vector<std::string>& log_;
};

// While a recorder lives, each new script component is a RecordingScript around a real one,
// logging into log. The lambda captures this, so a recorder must not be copied or moved, and log
// is declared first so it exists before the override is registered.
struct ScriptRecorder {
    std::vector<std::string> log;
    ComponentOverride registration{script_component_class, [this]() -> std::shared_ptr<Component> {
                                       return std::make_shared<RecordingScript>(
                                           make_script_component(), log);
                                   }};
};

struct ScriptTextRow {
    const char* operation;
    Text start;  // parsed before recording
    std::function<void(JsonObject&)> action;
    // The exact entries expected once the start text is parsed and the log cleared.
    std::vector<std::string> scripts;
};

// The three calls every new engine receives: choose the language, load the prelude, and create da
// as an empty object.
const std::vector<std::string> engine_start = {"Language JavaScript", "AddCode <prelude>",
                                               "Eval var da={}"};

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// get_text checks for null and typeof first and stringifies only an object before reading it, and
// value_type stringifies too. reset_to_type 3 sends nothing. get_object shows that building the
// copy starts one engine and its parse starts another.
TEST(JsonObject, EvaluatesExactlyTheseScripts) {
    const std::vector<ScriptTextRow> rows = {
        {"to_text", "{}", [](JsonObject& o) { (void)o.to_text(); }, {"Eval JSON.stringify(da)"}},
        {"set_property", "{}", [](JsonObject& o) { o.set_property("a", "x"); }, {"Eval da.a='x'"}},
        {"set_property json",
         "{}",
         [](JsonObject& o) { o.set_property("a", "[1]", true); },
         {"Eval da.a= eval([1])"}},
        {"set_property json empty",
         "{}",
         [](JsonObject& o) { o.set_property("a", "", true); },
         {"Eval da.a= eval({})"}},
        {"set_property_json",
         "{}",
         [](JsonObject& o) { o.set_property_json("a", ""); },
         {"Eval da.a= eval()"}},
        {"set_number", "{}", [](JsonObject& o) { o.set_number("n", 1.5); }, {"Eval da.n=1.5"}},
        {"get_number", "{}", [](JsonObject& o) { (void)o.get_number("n"); }, {"Eval da.n"}},
        {"get_property_json",
         "{}",
         [](JsonObject& o) { (void)o.get_property_json("a"); },
         {"Eval JSON.stringify(da.a)"}},
        {"get_text of a string",
         "{\"dom\":\"d\"}",
         [](JsonObject& o) { (void)o.get_text("dom"); },
         {"Eval da.dom==null", "Eval typeof (da.dom)", "Eval da.dom"}},
        {"get_text of a number",
         "{\"n\":1}",
         [](JsonObject& o) { (void)o.get_text("n"); },
         {"Eval da.n==null", "Eval typeof (da.n)", "Eval da.n"}},
        {"get_text of an object",
         "{\"o\":{}}",
         [](JsonObject& o) { (void)o.get_text("o"); },
         {"Eval da.o==null", "Eval typeof (da.o)", "Eval JSON.stringify(da.o)", "Eval da.o"}},
        {"get_text bracket as json",
         "[1]",
         [](JsonObject& o) { (void)o.get_text("[0]", true); },
         {"Eval JSON.stringify(da[0])"}},
        {"member_count",
         "{}",
         [](JsonObject& o) { (void)o.member_count(); },
         {"Eval get__count(da)"}},
        {"member_count of a path",
         "{}",
         [](JsonObject& o) { (void)o.member_count("[0]"); },
         {"Eval get__count(da[0])"}},
        {"append_member",
         "{}",
         [](JsonObject& o) { o.append_member("x", "list"); },
         {"Eval if (Object.prototype.toString.call(da.list) != '[object Array]') { "
          "da.list=new Array();} da.list.push('x')"}},
        {"append_member raw",
         "{}",
         [](JsonObject& o) { o.append_member("5", "", true); },
         {"Eval if (Object.prototype.toString.call(da) != '[object Array]') { da=new Array();} "
          "da.push(5)"}},
        {"get_member_text",
         "[]",
         [](JsonObject& o) { (void)o.get_member_text(1); },
         {"Eval da[1]"}},
        {"get_member_text json",
         "{}",
         [](JsonObject& o) { (void)o.get_member_text(0, "list", true); },
         {"Eval JSON.stringify(da.list[0])"}},
        {"set_member", "[]", [](JsonObject& o) { o.set_member(2, "x"); }, {"Eval da[2]='x'"}},
        {"set_member raw",
         "[]",
         [](JsonObject& o) { o.set_member(2, "x", true); },
         {"Eval da[2]=x"}},
        {"remove_member", "[]", [](JsonObject& o) { o.remove_member(0); }, {"Eval da.splice(0,1)"}},
        {"reset_to_type 0", "[]", [](JsonObject& o) { o.reset_to_type(0); }, {"Eval var da={}"}},
        {"reset_to_type 5",
         "{}",
         [](JsonObject& o) { o.reset_to_type(5); },
         {"Eval var da=new Array()"}},
        {"reset_to_type 3", "{}", [](JsonObject& o) { o.reset_to_type(3); }, {}},
        {"set_value", "{}", [](JsonObject& o) { o.set_value("abc"); }, {"Eval da='abc'"}},
        {"has_property",
         "{}",
         [](JsonObject& o) { (void)o.has_property("a"); },
         {"Eval da.a !=null"}},
        {"list_keys",
         "{}",
         [](JsonObject& o) {
             TextArray keys;
             o.list_keys(keys, "a");
         },
         {"Eval var ary=''; for (var key in da.a) {ary=ary+ key+','; }", "Eval ary=null"}},
        {"value_type",
         "{}",
         [](JsonObject& o) { (void)o.value_type(); },
         {"Eval da==null", "Eval typeof (da)", "Eval JSON.stringify(da)"}},
        {"clear", "{}", [](JsonObject& o) { o.clear(); }, {"Eval da={}"}},
        {"parse", "{}", [](JsonObject& o) { o.parse("[1]"); },
         joined(engine_start, {"Eval var da=null", "AddCode var da=eval([1])", "Eval null !=da"})},
        {"get_object", "{\"a\":{}}", [](JsonObject& o) { (void)o.get_object("a"); },
         joined(joined({"Eval JSON.stringify(da.a)"}, engine_start),
                joined(engine_start,
                       {"Eval var da=null", "AddCode var da=eval({})", "Eval null !=da"}))},
    };
    for (const ScriptTextRow& row : rows) {
        SCOPED_TRACE(row.operation);
        ScriptRecorder recorder;
        JsonObject object;
        // The recorder is installed before the object is built, so construction must log exactly
        // one engine start.
        EXPECT_EQ(recorder.log, engine_start);
        ASSERT_TRUE(object.parse(row.start));
        // The parse of the start text is not what the row checks, so its entries are dropped.
        recorder.log.clear();
        row.action(object);
        EXPECT_EQ(recorder.log, row.scripts);
    }
}

}  // namespace

}  // namespace vintrel
