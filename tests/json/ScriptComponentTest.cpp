/*
 * Drives the script component through ScriptSession and through the automation layer, checking how
 * each evaluated value maps to a Variant kind and text, that failed runs report failure and leave
 * the engine usable, that the Language property gates every call, and that instances share no
 * globals. A parameterised suite runs scripts that break time, memory, recursion or native-loop
 * limits and checks that each fails within script_run_limit plus a margin, after which the same
 * session still evaluates. Starts that may be replayed from an earlier engine must end exactly as
 * on an engine that ran them directly, and CESU-8 conversion is checked both ways.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "Cesu8.h"
#include "ScriptEngine.h"
#include "ScriptTestSupport.h"

namespace vintrel {

namespace {

// One Eval case: the script text, the Variant kind it must yield, and the text that Outcome::text
// gives for that value.
struct ValueRow {
    const char* script;
    Variant::Kind kind;
    const char* text;  // as the automation layer gives it, UTF-8
};

TEST(ScriptComponent, EvalGivesEachValueAsItsKind) {
    // Numbers inside the 32-bit signed range come back as integer while 2147483648 falls to real,
    // booleans read as -1 and 0, and undefined, null, a symbol and a declaration all give empty,
    // while objects and arrays come back as their string form.
    const std::vector<ValueRow> rows = {
        {"'abc'", Variant::Kind::text, "abc"},
        {"1+1", Variant::Kind::integer, "2"},
        {"-2147483648", Variant::Kind::integer, "-2147483648"},
        {"2147483648", Variant::Kind::real, "2147483648"},
        {"0.5", Variant::Kind::real, "0.5"},
        {"true", Variant::Kind::boolean, "-1"},
        {"false", Variant::Kind::boolean, "0"},
        {"undefined", Variant::Kind::empty, ""},
        {"null", Variant::Kind::empty, ""},
        {"({a:1})", Variant::Kind::text, "[object Object]"},
        {"[10,20]", Variant::Kind::text, "10,20"},
        {"Symbol('s')", Variant::Kind::empty, ""},
        {"var declared = 5", Variant::Kind::empty, ""},
        {"var n = 1; n + 2", Variant::Kind::integer, "3"},
        {"undeclared = 7", Variant::Kind::integer, "7"},
        {"undeclared", Variant::Kind::integer, "7"},
        {"'\xE8\xA7\xA3\xE6\x9E\x90'", Variant::Kind::text, "\xE8\xA7\xA3\xE6\x9E\x90"},  // 解析
    };
    // All rows share one session, so order matters: the assignment to undeclared creates a global
    // that the following row reads back as 7.
    ScriptSession session;
    for (const ValueRow& row : rows) {
        SCOPED_TRACE(row.script);
        const Outcome outcome = session.eval(row.script);
        // ASSERT ends the whole test on a failed run, so later rows, which may rely on state left
        // by earlier ones, are not checked against a broken session.
        ASSERT_TRUE(outcome.done());
        EXPECT_EQ(outcome.value.kind(), row.kind);
        EXPECT_EQ(outcome.text(), row.text);
    }
}

TEST(ScriptComponent, FailedTextsFailAndLeaveTheEngineUsable) {
    ScriptSession session;
    // kept is declared first so the final check can show that the failing assignment left it at 1.
    ASSERT_TRUE(session.add_code(u"var kept = 1").done());
    for (const char* script :
         {"1+", "throw new Error('x')", "no_such_name", "kept = no_such_name"}) {
        SCOPED_TRACE(script);
        EXPECT_EQ(session.eval(script).status, DispatchStatus::failed);
        // The AddCode overload used here takes UTF-16, so the UTF-8 literal is converted first.
        EXPECT_EQ(session.add_code(utf8_to_utf16(script)).status, DispatchStatus::failed);
    }
    // An assignment whose right-hand side fails does not take place.
    EXPECT_EQ(session.eval("kept").text(), "1");
}

// AddCode gives an empty value even when the last statement is an expression such as 6, yet the
// function and variable it declares stay at global scope for later Eval calls, so four() + five
// gives 9.
TEST(ScriptComponent, AddCodeRunsGlobalCodeWithoutAValue) {
    ScriptSession session;
    const Outcome added = session.add_code(u"function four() { return 4; } var five = 5; 6");
    ASSERT_TRUE(added.done());
    EXPECT_TRUE(added.value.is_empty());
    EXPECT_EQ(session.eval("four() + five").text(), "9");
}

// Uses the component directly rather than ScriptSession, so no language is set yet and Eval must
// fail; a language other than the script one is refused and leaves Eval failing.
TEST(ScriptComponent, LanguageMustBeSetToTheScriptLanguage) {
    std::shared_ptr<Component> component = make_script_component();
    ASSERT_NE(component, nullptr);
    const Variant source = Variant::from_utf16(u"1");
    EXPECT_EQ(component->invoke("Eval", MemberAccess::method, {&source, 1}).status,
              DispatchStatus::failed);

    const Variant basic = Variant::from_utf16(u"VBScript");
    EXPECT_EQ(component->invoke("Language", MemberAccess::property_put, {&basic, 1}).status,
              DispatchStatus::failed);
    EXPECT_EQ(component->invoke("Eval", MemberAccess::method, {&source, 1}).status,
              DispatchStatus::failed);

    // The accepted language value and the member names match regardless of case, and an unknown
    // member reports no_member rather than failed.
    const Variant script = Variant::from_utf16(u"jscript");
    EXPECT_EQ(component->invoke("language", MemberAccess::property_put, {&script, 1}).status,
              DispatchStatus::done);
    EXPECT_EQ(component->invoke("EVAL", MemberAccess::method, {&source, 1}).status,
              DispatchStatus::done);
    EXPECT_EQ(component->invoke("NoSuchMember", MemberAccess::method, {&source, 1}).status,
              DispatchStatus::no_member);
}

// provide_script_component is called before create_component looks the component up by class name;
// values then cross the automation layer as text, so a true comparison reads as -1 both as text
// and as a number, and the string '12.5' converts to 12.5.
TEST(ScriptComponent, IsReachedByClassNameThroughTheAutomationLayer) {
    provide_script_component();
    AutomationObject engine;
    ASSERT_TRUE(create_component(engine, "MSScriptControl.ScriptControl"));
    EXPECT_TRUE(write_property(engine, "Language", Variant::from_text("JavaScript")));
    EXPECT_EQ(variant_to_text(read_property(engine, "Language")), Text("JavaScript"));
    EXPECT_EQ(variant_to_text(call_member(engine, "Eval", {Variant::from_text("1 < 2")})),
              Text("-1"));
    EXPECT_EQ(variant_to_real(call_member(engine, "Eval", {Variant::from_text("1 < 2")})), -1);
    EXPECT_EQ(variant_to_real(call_member(engine, "Eval", {Variant::from_text("'12.5'")})), 12.5);
    EXPECT_EQ(variant_to_text(call_member(engine, "Eval", {Variant::from_text("1 > 2")})),
              Text("0"));
    // 解析 in code page 936 crosses to the engine and back.
    EXPECT_EQ(variant_to_text(
                  call_member(engine, "Eval", {Variant::from_text("'\xBD\xE2\xCE\xF6' + '!'")})),
              Text("\xBD\xE2\xCE\xF6!"));
}

// A character outside the basic plane is held as a surrogate pair: its script length is 2, it
// equals the pair built from the two units, and it comes back unchanged from a literal, from
// fromCharCode and from a JSON escape; a lone high surrogate also comes back as one unit, not
// replaced.
TEST(ScriptComponent, CharactersOutsideTheBasicPlaneSurvive) {
    ScriptSession session;
    const std::u16string grinning = u"\U0001F600";
    EXPECT_EQ(*session.eval(u"'\U0001F600'").value.utf16(), grinning);
    EXPECT_EQ(session.eval(u"'\U0001F600'.length").text(), "2");
    EXPECT_EQ(session.eval(u"'\U0001F600' === String.fromCharCode(0xD83D, 0xDE00)").text(), "-1");
    EXPECT_EQ(*session.eval(u"String.fromCharCode(0xD83D, 0xDE00)").value.utf16(), grinning);
    EXPECT_EQ(*session.eval(u"JSON.parse('\"\\\\ud83d\\\\ude00\"')").value.utf16(), grinning);
    EXPECT_EQ(*session.eval(u"'\\uD800'").value.utf16(), std::u16string(1, u'\xD800'));
}

// Each listed name, and two members on Uint8Array, must be undefined in script; the last check
// shows that standard functions such as JSON.stringify, Math.max and eval are still present.
TEST(ScriptComponent, ScriptSeesOnlyTheLanguage) {
    ScriptSession session;
    for (const char* name : {"Duktape", "CBOR", "Buffer", "TextEncoder", "TextDecoder",
                             "performance", "print", "alert", "require", "console", "process"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(session.eval(std::string("typeof ") + name).text(), "undefined");
    }
    EXPECT_EQ(session.eval("typeof Uint8Array.allocPlain + typeof Uint8Array.plainOf").text(),
              "undefinedundefined");
    EXPECT_EQ(session.eval("typeof JSON.stringify + typeof Math.max + typeof eval").text(),
              "functionfunctionfunction");
}

// A global declared on one session is not visible in another that exists at the same time.
TEST(ScriptComponent, EachInstanceIsItsOwnEngine) {
    ScriptSession first;
    ScriptSession second;
    ASSERT_TRUE(first.add_code(u"var mine = 1").done());
    EXPECT_EQ(second.eval("typeof mine").text(), "undefined");
}

// An engine's start (the prelude, assignments of {} or null) may be answered from an earlier
// engine's and replayed later; each row's start must end exactly as on an engine that ran it
// at once, outcome by outcome, and leave the same state behind for the probe.
struct StartRow {
    const char* reason;
    // When true, script_prelude is added through AddCode on all three sessions before any start
    // run.
    bool prelude;
    // Evaluated in order; each outcome is compared with the run_at_once session's outcome for the
    // same text.
    std::vector<const char*> start;
    // Evaluated last on all three sessions to compare the state each start left behind.
    const char* probe;
};

TEST(ScriptComponent, AnsweredStartEndsAsARunOne) {
    // Some starts fail, through a reserved word as a name or a write to a read-only global, so a
    // failure must be reproduced too; the last row has ten runs, the case its reason names as
    // longer than a kept start.
    const std::vector<StartRow> rows = {
        {"object assignment", false, {"x={}"}, "typeof x"},
        {"declaration, then assignment", false, {"var x=null", "x={}"}, "x === null"},
        {"the prelude's state", true, {"var da={}", "da={}"}, "get__count(da) + typeof JSON"},
        {"a reserved word fails", false, {"var if={}"}, "1"},
        {"a read-only global", false, {"undefined={}"}, "typeof undefined"},
        {"longer than a kept start",
         true,
         {"a={}", "b={}", "c={}", "d={}", "e={}", "f={}", "g={}", "h={}", "i={}", "j=null"},
         "typeof a + typeof j"},
    };
    for (const StartRow& row : rows) {
        SCOPED_TRACE(row.reason);
        // Twice from fresh engines (the second may be answered), and once on an engine whose
        // heap another run made first.
        ScriptSession fresh;
        ScriptSession answered;
        ScriptSession run_at_once;
        // This session is the reference for every comparison, so the test stops if even this
        // trivial run fails.
        ASSERT_TRUE(run_at_once.eval("void 0").done());
        for (ScriptSession* session : {&fresh, &answered, &run_at_once}) {
            if (row.prelude) {
                ASSERT_TRUE(session->add_code(script_prelude()).done());
            }
        }
        for (const char* run : row.start) {
            SCOPED_TRACE(run);
            // The reference outcome is taken first, and status, kind and text must all agree, so a
            // failing run must fail the same way on the other two sessions.
            const Outcome expected = run_at_once.eval(run);
            for (ScriptSession* session : {&fresh, &answered}) {
                const Outcome outcome = session->eval(run);
                EXPECT_EQ(outcome.status, expected.status);
                EXPECT_EQ(outcome.value.kind(), expected.value.kind());
                EXPECT_EQ(outcome.text(), expected.text());
            }
        }
        const std::string expected_probe = run_at_once.eval(row.probe).text();
        EXPECT_EQ(fresh.eval(row.probe).text(), expected_probe);
        EXPECT_EQ(answered.eval(row.probe).text(), expected_probe);
    }
}

// Runs that break a limit fail, within the time limit and a margin for slow builds, and the
// same engine then runs the next text.
struct LimitRow {
    // Used as the generated test name and by PrintTo.
    const char* name;
    std::string script;
};

// Prints only the name so that gtest messages do not dump long scripts such as the
// 200000-character nested literal.
void PrintTo(const LimitRow& row, std::ostream* out) {
    *out << row.name;
}

class ScriptLimits : public testing::TestWithParam<LimitRow> {};

// The elapsed time bounds how long a failing run may take, script_run_limit plus three seconds,
// and evaluating 1+1 afterwards on the same session shows the engine still runs.
TEST_P(ScriptLimits, StopTheRunAndKeepTheEngine) {
    ScriptSession session;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(session.eval(GetParam().script).status, DispatchStatus::failed);
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              script_run_limit + std::chrono::seconds(3));
    EXPECT_EQ(session.eval("1+1").text(), "2");
}

// Nested quantifiers over forty a's with no b make a backtracking search grow exponentially, so
// this run cannot finish within any time limit.
const std::string catastrophic_regexp = "/(a+)+b/.test('" + std::string(40, 'a') + "')";

// The rows that catch errors check that the run still fails when the script catches the limit's
// error and keeps looping; the sparse-array rows set length to 4294967295, the largest array
// length, and the other rows exhaust time, memory, the call stack or parser nesting.
INSTANTIATE_TEST_SUITE_P(
    Confinement, ScriptLimits,
    testing::Values(
        LimitRow{"EndlessLoop", "(function(){while(true){}})()"},
        LimitRow{"LoopThatCatchesTheTimeout", "for(;;){try{for(;;){}}catch(e){}}"},
        LimitRow{"CatastrophicRegexp", catastrophic_regexp},
        LimitRow{"LoopThatCatchesTheRegexpLimit",
                 "for(;;){try{" + catastrophic_regexp + "}catch(e){}}"},
        // Native loops that run no bytecode between their steps.
        LimitRow{"SparseArrayWalk", "var a=[]; a.length=4294967295; a.forEach(function(){})"},
        LimitRow{"SparseArrayReverse", "var a=[]; a.length=4294967295; a.reverse()"},
        LimitRow{"QuadraticStringSearch",
                 "var h='a'.repeat(4000000), n='a'.repeat(2000000)+'b'; h.indexOf(n)"},
        LimitRow{"DoublingString", "(function(){var s='x';for(;;){s=s+s;}})()"},
        LimitRow{"KeptAllocations",
                 "var keep=[];for(;;){keep.push('x'.repeat(1000000)+keep.length)}"},
        LimitRow{"EndlessRecursion", "(function f(){return f()+1})()"},
        LimitRow{"DeeplyNestedLiteral", std::string(100000, '[') + std::string(100000, ']')}),
    [](const testing::TestParamInfo<LimitRow>& row) { return std::string(row.param.name); });

struct CesuRow {
    const char* reason;
    std::u16string text;
    std::string bytes;
};

// Each UTF-16 unit becomes its own one-to-three-byte sequence, so a surrogate pair gives two
// three-byte sequences rather than one four-byte sequence, a lone surrogate is encoded rather than
// rejected, and zero stays a single zero byte; decoding must give back the exact units.
TEST(Cesu8, EncodesEveryUnitOnItsOwnAndDecodesBack) {
    const std::vector<CesuRow> rows = {
        {"ASCII and zero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"two bytes", u"\u00E9", "\xC3\xA9"},
        {"three bytes", u"\u89E3", "\xE8\xA7\xA3"},
        {"surrogate pair as two sequences", u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
        {"lone surrogate", std::u16string(1, u'\xDC00'), "\xED\xB0\x80"},
    };
    for (const CesuRow& row : rows) {
        SCOPED_TRACE(row.reason);
        EXPECT_EQ(utf16_to_cesu8(row.text), row.bytes);
        EXPECT_EQ(cesu8_to_utf16(row.bytes), row.text);
    }
}

// The decoder also accepts a four-byte UTF-8 sequence and yields its surrogate pair, while each
// byte of a rejected sequence becomes its own U+FFFD, as the counts in the expected strings show.
TEST(Cesu8, ReadsUtf8AndReplacesBrokenBytes) {
    EXPECT_EQ(cesu8_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(cesu8_to_utf16("a\xFF"
                             "b"),
              u"a\uFFFDb");
    EXPECT_EQ(cesu8_to_utf16("\xE8\xA7"
                             "a"),
              u"\uFFFD\uFFFDa");                             // truncated, ASCII kept
    EXPECT_EQ(cesu8_to_utf16("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(cesu8_to_utf16("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // > U+10FFFF
}

}  // namespace

}  // namespace vintrel
