/*
 * Runs each prelude test in two variants: over the engine's own JSON, and after JSON and
 * Date.prototype.toJSON are deleted so the prelude's fallback encoder and decoder do the work.
 * Both variants must count members with get__count, add toJSONString and parseJSON to every
 * object, follow the same stringify rules and make JSON.parse reject script. FallbackJson reuses
 * the fixture but is instantiated only for the fallback, checking escaping, replacer and space
 * arguments, its errors and the reviver. A last test checks that the prelude keeps a toJSONString
 * already on Object.prototype.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"

namespace vintrel {

namespace {

// The prelude over the engine's own JSON support, and over an engine without it: the
// prelude's own encoder, decoder and "toJSON" members then do the work.
enum class JsonSupport { engine, prelude };

// Gives the name used both as the instantiation suffix and by PrintTo.
const char* support_name(JsonSupport support) {
    return support == JsonSupport::engine ? "EnginesOwn" : "Fallback";
}

void PrintTo(JsonSupport support, std::ostream* out) {
    *out << support_name(support);
}

class ScriptPrelude : public testing::TestWithParam<JsonSupport> {
protected:
    // For the fallback, the deletions come before the prelude, and afterward JSON.stringify's
    // source must not contain 'native', showing that the prelude's own function is in place;
    // ASSERT keeps any test from running on a wrong setup.
    void SetUp() override {
        if (GetParam() == JsonSupport::prelude) {
            ASSERT_TRUE(session_.add_code(u"delete JSON; delete Date.prototype.toJSON;").done());
        }
        ASSERT_TRUE(session_.add_code(script_prelude()).done());
        if (GetParam() == JsonSupport::prelude) {
            ASSERT_EQ(session_.eval("String(JSON.stringify).indexOf('native')").text(), "-1");
        }
    }

    // Returns the text even after a failed run, having recorded a non-fatal failure that names the
    // script.
    std::string eval(const char* script) {
        const Outcome outcome = session_.eval(script);
        EXPECT_TRUE(outcome.done()) << script;
        return outcome.text();
    }

    ScriptSession session_;
};

struct EvalRow {
    const char* script;
    const char* expected;  // UTF-8
};

// ASSERT returns from this helper at the first failed run, so the rows after it are not checked.
void expect_rows(const std::vector<EvalRow>& rows, ScriptSession& session) {
    for (const EvalRow& row : rows) {
        SCOPED_TRACE(row.script);
        const Outcome outcome = session.eval(row.script);
        ASSERT_TRUE(outcome.done());
        EXPECT_EQ(outcome.text(), row.expected);
    }
}

// get__count counts own members, giving 3 for a three-element array and 0 for an empty object, yet
// for-in over an empty object lists the two added names, which propertyIsEnumerable reports as
// enumerable (true reads as -1).
TEST_P(ScriptPrelude, CountsMembersAndAddsTwoToEveryObject) {
    expect_rows(
        {
            {"get__count({a: 1, b: 2})", "2"},
            {"get__count({})", "0"},
            {"get__count([1, 2, 3])", "3"},
            {"var seen = ''; for (var name in {}) { seen += name + ','; } seen",
             "toJSONString,parseJSON,"},
            {"Object.prototype.propertyIsEnumerable('toJSONString')", "-1"},
            {"({a: [1, 'x']}).toJSONString()", "{\"a\":[1,\"x\"]}"},
            {"'[1,2]'.parseJSON()[1]", "2"},
        },
        session_);
}

TEST_P(ScriptPrelude, StringifyFollowsTheEncodingRules) {
    expect_rows(
        {
            {"JSON.stringify({k: 'a\"b'})", "{\"k\":\"a\\\"b\"}"},
            {"JSON.stringify('\\u2028')", "\"\\u2028\""},
            // 解析 is written as it is.
            {"JSON.stringify('\xE8\xA7\xA3\xE6\x9E\x90')", "\"\xE8\xA7\xA3\xE6\x9E\x90\""},
            {"JSON.stringify(Infinity)", "null"},
            {"JSON.stringify([undefined, function () {}])", "[null,null]"},
            {"JSON.stringify({a: undefined, b: 1})", "{\"b\":1}"},
            {"JSON.stringify({b: 1, a: [true, null, 'x/y']})",
             "{\"b\":1,\"a\":[true,null,\"x/y\"]}"},
            {"JSON.stringify([])", "[]"},
            {"JSON.stringify({})", "{}"},
            {"JSON.stringify({a: new Boolean(false), b: new String('s'), c: new Number(3)})",
             "{\"a\":false,\"b\":\"s\",\"c\":3}"},
            {"JSON.stringify(new Date(NaN))", "null"},
        },
        session_);
    // Month 0 is January in Date.UTC; the fallback writes no milliseconds, so only the engine's
    // own output keeps .678.
    const std::string date = eval("JSON.stringify(new Date(Date.UTC(2020, 0, 2, 3, 4, 5, 678)))");
    EXPECT_EQ(date, GetParam() == JsonSupport::prelude ? "\"2020-01-02T03:04:05Z\""
                                                       : "\"2020-01-02T03:04:05.678Z\"");
}

// Valid JSON with nesting, whitespace, exponents and a unicode escape parses; calls, assignments,
// a function inside a value and text after a trailing comma must each fail the run.
TEST_P(ScriptPrelude, ParseReadsJsonAndRejectsScript) {
    expect_rows(
        {
            {"JSON.parse('{\"a\":[1,2.5e1,\"x\\\\\"y\"],\"b\":{\"c\":null}}').a[2]", "x\"y"},
            {"JSON.parse(' [ [], [ {} ] ] ').length", "2"},
            {"JSON.parse('-0.5e-1')", "-0.05"},
            {"JSON.parse('\"\\\\u89e3\"')", "\xE8\xA7\xA3"},  // 解
        },
        session_);
    for (const char* script :
         {"JSON.parse('alert(1)')", "JSON.parse('x=1')", "JSON.parse('{\"a\":1}=1')",
          "JSON.parse('{\"a\":(function(){return 1})()}')", "JSON.parse('[1,]x')"}) {
        SCOPED_TRACE(script);
        EXPECT_EQ(session_.eval(script).status, DispatchStatus::failed);
    }
}

INSTANTIATE_TEST_SUITE_P(JsonSupport, ScriptPrelude,
                         testing::Values(JsonSupport::engine, JsonSupport::prelude),
                         [](const testing::TestParamInfo<JsonSupport>& row) {
                             return std::string(support_name(row.param));
                         });

// What only the prelude's own encoder and decoder show.
class FallbackJson : public ScriptPrelude {};

TEST_P(FallbackJson, EncoderEscapesItsCharacterSet) {
    expect_rows(
        {
            {"JSON.stringify('\\b\\t\\n\\f\\r\\\\')", "\"\\b\\t\\n\\f\\r\\\\\""},
            {"JSON.stringify('\\u0001\\u007f\\u00ad\\u0600\\u200c\\u2060\\ufeff\\ufff0')",
             "\"\\u0001\\u007f\\u00ad\\u0600\\u200c\\u2060\\ufeff\\ufff0\""},
            {"JSON.stringify('\\u00e9\\u2027\\u2030')", "\"\xC3\xA9\xE2\x80\xA7\xE2\x80\xB0\""},
        },
        session_);
}

// Space 2 indents two per level and a string space is used as given; an array replacer picks and
// orders keys, skipping the absent x; a function replacer returning undefined drops a key; a
// replacer that is neither throws an error whose message is JSON.stringify.
TEST_P(FallbackJson, EncoderTakesReplacerAndSpace) {
    expect_rows(
        {
            {"JSON.stringify({a: 1, b: [2, {}]}, null, 2)",
             "{\n  \"a\": 1,\n  \"b\": [\n    2,\n    {}\n  ]\n}"},
            {"JSON.stringify([1], null, '--')", "[\n--1\n]"},
            {"JSON.stringify({a: 1, b: 2, c: 3}, ['c', 'a', 'x'])", "{\"c\":3,\"a\":1}"},
            {"JSON.stringify({a: 1, b: 'x'}, function (k, v) { return k === 'a' ? undefined : v; "
             "})",
             "{\"b\":\"x\"}"},
            {"try { JSON.stringify(1, 5); } catch (e) { e.message }", "JSON.stringify"},
        },
        session_);
}

// The fallback decoder throws a SyntaxError with message JSON.parse, lets the reviver drop a and
// turn the inner c into 20, and keeps code 8232 inside a string.
TEST_P(FallbackJson, DecoderThrowsItsSyntaxErrorAndRevives) {
    expect_rows(
        {
            {"try { JSON.parse('alert(1)'); } catch (e) { e.name + ':' + e.message }",
             "SyntaxError:JSON.parse"},
            {"JSON.stringify(JSON.parse('{\"a\":1,\"b\":{\"c\":2}}', function (k, v) {"
             " return k === 'a' ? undefined : typeof v === 'number' ? v * 10 : v; }))",
             "{\"b\":{\"c\":20}}"},
            {"JSON.parse('\"\\u2028\"').charCodeAt(0)", "8232"},
        },
        session_);
}

// Only the fallback variant is instantiated, so the engine's own JSON never runs these tests.
INSTANTIATE_TEST_SUITE_P(Prelude, FallbackJson, testing::Values(JsonSupport::prelude),
                         [](const testing::TestParamInfo<JsonSupport>& row) {
                             return std::string(support_name(row.param));
                         });

// A non-enumerable toJSONString already on Object.prototype survives the prelude, and the prelude
// then adds no parseJSON either.
TEST(ScriptPreludeText, KeepsAnObjectPrototypeThatHasTheMembersAlready) {
    ScriptSession session;
    ASSERT_TRUE(session
                    .add_code(u"Object.prototype.toJSONString = function () { return 'own'; };"
                              u"Object.defineProperty(Object.prototype, 'toJSONString',"
                              u" {enumerable: false});")
                    .done());
    ASSERT_TRUE(session.add_code(script_prelude()).done());
    EXPECT_EQ(session.eval("({}).toJSONString()").text(), "own");
    EXPECT_EQ(session.eval("typeof Object.prototype.parseJSON").text(), "undefined");
}

}  // namespace

}  // namespace vintrel
