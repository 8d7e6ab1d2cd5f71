// One confined script engine (a Duktape heap of its own), private to the json layer.
//
// Script run here may come from the network, so the engine offers the ECMAScript language and
// its built-ins and nothing else (Duktape's own globals are removed), and every run is held to
// the limits below. A run that breaks a limit is a failed run. A fatal error inside the library
// abandons the heap instead of ending the process; the next run starts on a fresh heap.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vintrel/automation/Automation.h"

namespace vintrel {

// Memory of one heap, the library's bookkeeping included: far above what a web answer needs,
// low enough that a script that allocates without end fails quickly.
inline constexpr std::size_t script_heap_limit = 64u * 1024u * 1024u;
// Running time of one run. Checked by the bytecode interrupt and, in our build of the library,
// inside its native loops (regular expressions, property access, string search).
inline constexpr std::chrono::seconds script_run_limit{2};

// A program compiled once and run in any number of engines without compiling it again. Only
// for the system's own texts: the bytecode is trusted as it stands when it is loaded, and its
// run must have one outcome from a given state (it reads no clock and no random number), as
// an engine's start may be answered without running it. Copies share the bytecode and the
// number that tells this program from every other one.
class CompiledProgram {
private:
    friend class ScriptEngine;
    std::shared_ptr<const std::string> bytecode_;
    std::uint64_t number_ = 0;
};

class ScriptEngine {
public:
    enum class Code {
        program,     // global code, as "AddCode" runs it; its value is dropped
        expression,  // eval code in the global scope, as "Eval" runs it; gives its value
    };

    // The heap is made by the first run that needs one; a run fails when it cannot be made.
    //
    // Engines start alike: the compiled prelude, then assignments of {} or null to global
    // names. On a fresh engine such a run has one outcome, so once a run of that kind was seen
    // in that place its outcome is kept for the process, and a later engine answers it from
    // there and replays it only when some other run needs the heap. An engine released after
    // its start alone (the JSON object whose engine a parse replaces) never makes a heap.
    [[nodiscard]] static std::unique_ptr<ScriptEngine> create();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // The value of the text: a string as text, a number as an integer when it is a 32-bit
    // integer and as a real otherwise, a boolean as a boolean, undefined and null as the empty
    // Variant, any other value as its string form. Nothing when the text does not compile,
    // throws, or breaks a limit.
    [[nodiscard]] std::optional<Variant> run(std::u16string_view source, Code code);
    // Runs a compiled program as global code; nothing when it throws or breaks a limit.
    [[nodiscard]] std::optional<Variant> run(const CompiledProgram& program);

    // Compiles program text in an engine of its own; nothing when it does not compile.
    [[nodiscard]] static std::optional<CompiledProgram> compile(std::u16string_view source);

private:
    struct Heap;
    struct Start;
    explicit ScriptEngine(std::unique_ptr<Heap> heap);
    [[nodiscard]] std::optional<Variant> run_or_answer(int kind, std::string_view code,
                                                       const CompiledProgram* program = nullptr);
    [[nodiscard]] std::optional<Variant> run_request_on_heap(int kind, std::string_view code);
    [[nodiscard]] bool make_heap();
    std::unique_ptr<Heap> heap_;
    std::unique_ptr<Start> start_;
};

}  // namespace vintrel
