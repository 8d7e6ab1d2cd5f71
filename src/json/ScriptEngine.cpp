#include "ScriptEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "Cesu8.h"
#include "HeapArena.h"
#include "duktape.h"
#include "duktape/ScriptWatch.h"
#include "vintrel/json/ScriptBudget.h"

namespace vintrel {

namespace {

// Every allocation carries this header, so that the heap can be capped and, when it has to
// be abandoned, freed without the library's help. 32 bytes keep the payload 16-aligned.
struct alignas(16) Block {
    Block* previous;
    Block* next;
    std::size_t size;
};
static_assert(sizeof(Block) == 32);

// The global names of the ECMAScript language that Duktape provides; every other global
// (Duktape, CBOR, Buffer, TextEncoder, TextDecoder, performance, ...) is removed.
// clang-format off
constexpr std::string_view language_globals[] = {
    "Array", "ArrayBuffer", "Boolean", "DataView", "Date", "Error", "EvalError",
    "Float32Array", "Float64Array", "Function", "Infinity", "Int16Array", "Int32Array",
    "Int8Array", "JSON", "Math", "NaN", "Number", "Object", "Proxy", "RangeError",
    "ReferenceError", "Reflect", "RegExp", "String", "Symbol", "SyntaxError", "TypeError",
    "URIError", "Uint16Array", "Uint32Array", "Uint8Array", "Uint8ClampedArray", "decodeURI",
    "decodeURIComponent", "encodeURI", "encodeURIComponent", "escape", "eval", "globalThis",
    "isFinite", "isNaN", "parseFloat", "parseInt", "undefined", "unescape",
};
// clang-format on

bool is_language_global(std::string_view name) {
    return std::find(std::begin(language_globals), std::end(language_globals), name) !=
           std::end(language_globals);
}

// The globals of a new heap that are not the language's. Every heap of this build starts with
// the same globals, so the first heap of the process finds them by enumeration and later heaps
// remove them by name. Plain data, as it is filled inside a protected call.
struct ForeignGlobals {
    static constexpr int most = 32;
    static constexpr std::size_t longest = 63;
    char names[most][longest + 1];
    int count;
    bool complete;  // every foreign name fitted
};

// Duktape's own additions to a standard constructor: they make plain buffers.
void remove_plain_buffer_makers(duk_context* context) {
    duk_get_prop_string(context, -1, "Uint8Array");
    duk_del_prop_string(context, -1, "allocPlain");
    duk_del_prop_string(context, -1, "plainOf");
    duk_pop(context);
}

// Runs in a protected call on a new heap, before any other script; notes in `data` what it
// removed.
duk_ret_t keep_only_the_language(duk_context* context, void* data) {
    auto* found = static_cast<ForeignGlobals*>(data);
    found->count = 0;
    found->complete = true;
    duk_push_global_object(context);
    duk_enum(context, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
    while (duk_next(context, -1, 0)) {
        duk_size_t length = 0;
        const char* name = duk_get_lstring(context, -1, &length);
        if (name != nullptr && !is_language_global(std::string_view(name, length))) {
            if (found->count < ForeignGlobals::most && length <= ForeignGlobals::longest &&
                std::strlen(name) == length) {
                std::memcpy(found->names[found->count], name, length + 1);
                ++found->count;
            } else {
                found->complete = false;
            }
            duk_del_prop(context, -3);
        } else {
            duk_pop(context);
        }
    }
    duk_pop(context);
    remove_plain_buffer_makers(context);
    duk_pop(context);
    return 0;
}

// The same on a later heap, with the names the first one found.
duk_ret_t remove_foreign_globals(duk_context* context, void* data) {
    const auto* known = static_cast<const ForeignGlobals*>(data);
    duk_push_global_object(context);
    for (int i = 0; i < known->count; ++i) {
        duk_del_prop_string(context, -1, known->names[i]);
    }
    remove_plain_buffer_makers(context);
    duk_pop(context);
    return 0;
}

// Published once, by the first heap whose enumeration succeeded; read-only afterwards.
ForeignGlobals known_foreign_globals;
std::atomic<bool> foreign_globals_known{false};
std::mutex foreign_globals_mutex;

struct RunRequest {
    enum Kind { program, expression, bytecode, dump } kind;
    const char* data;
    std::size_t length;
};

// Runs in a protected call: compiles (or loads) and runs the code and leaves its value on the
// stack, reduced to a primitive that the caller can read without calling into the library
// again. A dump leaves the bytecode of the compiled program instead.
duk_ret_t run_request(duk_context* context, void* data) {
    const auto* request = static_cast<const RunRequest*>(data);
    switch (request->kind) {
        case RunRequest::program:
            duk_compile_lstring(context, 0, request->data, request->length);
            duk_call(context, 0);
            break;
        case RunRequest::expression:
            duk_eval_lstring(context, request->data, request->length);
            break;
        case RunRequest::bytecode:
            std::memcpy(duk_push_fixed_buffer(context, request->length), request->data,
                        request->length);
            duk_load_function(context);
            duk_call(context, 0);
            break;
        case RunRequest::dump:
            duk_compile_lstring(context, 0, request->data, request->length);
            duk_dump_function(context);
            return 1;
    }
    if (duk_is_symbol(context, -1)) {
        duk_pop(context);
        duk_push_undefined(context);
    } else if (!duk_check_type_mask(context, -1,
                                    DUK_TYPE_MASK_UNDEFINED | DUK_TYPE_MASK_NULL |
                                        DUK_TYPE_MASK_BOOLEAN | DUK_TYPE_MASK_NUMBER |
                                        DUK_TYPE_MASK_STRING)) {
        duk_to_string(context, -1);
    }
    return 1;
}

// Takes the value on top of the stack as its one argument, so returning drops it.
duk_ret_t drop_value(duk_context*, void*) {
    return 0;
}

// The runs an engine's start is made of (ScriptEngine.h): a compiled program, or the text
// "name={}" or "name=null", "var " before it or not, with a plain name. Given the state
// before it, such a run's outcome and the state after it are fixed: it reads no clock, no
// random number and nothing from outside.
bool is_start_assignment(std::string_view code) {
    if (code.starts_with("var ")) {
        code.remove_prefix(4);
    }
    const auto name_character = [](char c, bool first) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' ||
               (!first && c >= '0' && c <= '9');
    };
    size_t name_end = 0;
    while (name_end < code.size() && name_character(code[name_end], name_end == 0)) {
        ++name_end;
    }
    const std::string_view value = code.substr(name_end);
    return name_end > 0 && (value == "={}" || value == "=null");
}

// A start longer than this is not kept: starts are short, and the keys stay small.
constexpr std::size_t max_start_runs = 8;
// Enough for every start the system makes; past it, new starts simply run.
constexpr std::size_t max_kept_outcomes = 64;

// The outcome of each start seen in this process, keyed by the start's runs in order.
class StartOutcomes {
public:
    // nullopt when this start was not seen; else its outcome (itself nullopt for a failed run).
    std::optional<std::optional<Variant>> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto found = outcomes_.find(key);
        if (found == outcomes_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    void keep(const std::string& key, const std::optional<Variant>& outcome) {
        std::lock_guard lock(mutex_);
        if (outcomes_.size() < max_kept_outcomes) {
            outcomes_.emplace(key, outcome);
        }
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::optional<Variant>> outcomes_;
};

StartOutcomes& start_outcomes() {
    static StartOutcomes outcomes;
    return outcomes;
}

Variant number_variant(double number) {
    const bool integral = std::trunc(number) == number && !(number == 0 && std::signbit(number));
    if (integral && number >= INT32_MIN && number <= INT32_MAX) {
        return Variant::from_integer(static_cast<int32_t>(number));
    }
    return Variant::from_real(number);
}

}  // namespace

// The state behind one heap. It is the library's user data, so its first member is the
// running-time budget that our build of the library checks (ScriptWatch.h).
struct ScriptEngine::Heap {
    VintrelScriptWatch watch{};
    std::size_t used = 0;
    Block* blocks = nullptr;  // those from malloc
    HeapArena arena;
    // Where the fatal-error handler leaves to; set around every call into the library.
    std::jmp_buf* escape = nullptr;
    duk_context* context = nullptr;
    // The last run was stopped, or not started, by a time limit: its outcome is no engine's
    // outcome to keep.
    bool last_run_limited = false;

    static Heap* of(void* user_data) { return static_cast<Heap*>(user_data); }

    static void* allocate(void* user_data, duk_size_t size) {
        return of(user_data)->resize(nullptr, size);
    }
    static void* reallocate(void* user_data, void* payload, duk_size_t size) {
        return of(user_data)->resize(payload, size);
    }
    static void release(void* user_data, void* payload) {
        if (payload != nullptr) {
            of(user_data)->resize(payload, 0);
        }
    }

    // Duktape calls this on an error it cannot throw; returning from it would make the library
    // call abort(). The heap is left in an unknown state, so it is abandoned.
    [[noreturn]] static void on_fatal(void* user_data, const char*) {
        Heap* heap = of(user_data);
        if (heap->escape == nullptr) {
            std::abort();  // unreachable: every call into the library sets an escape
        }
        std::longjmp(*heap->escape, 1);
    }

    // Blocks come from the arena while it has room, and from malloc after that; the limit
    // counts both alike.
    void* resize(void* payload, std::size_t size) {
        Block* block = payload == nullptr ? nullptr : static_cast<Block*>(payload) - 1;
        const std::size_t old_size = block == nullptr ? 0 : block->size + sizeof(Block);
        const bool in_arena = block != nullptr && arena.holds(block);
        if (size == 0) {
            if (block != nullptr) {
                used -= old_size;
                if (in_arena) {
                    arena.give_back(block, old_size);
                } else {
                    unlink(block);
                    std::free(block);
                }
            }
            return nullptr;
        }
        if (size > script_heap_limit ||
            used - old_size + size + sizeof(Block) > script_heap_limit) {
            return nullptr;
        }
        const std::size_t new_size = size + sizeof(Block);
        Block* resized = nullptr;
        if (block == nullptr || in_arena) {
            if (in_arena && arena.resize(block, old_size, new_size)) {
                resized = block;
            } else {
                resized = static_cast<Block*>(arena.take(new_size));
                if (resized == nullptr) {
                    resized = static_cast<Block*>(std::malloc(new_size));
                    if (resized == nullptr) {
                        return nullptr;
                    }
                    link(resized);
                }
                if (in_arena) {
                    std::memcpy(resized + 1, block + 1, std::min(block->size, size));
                    arena.give_back(block, old_size);
                }
            }
        } else {
            unlink(block);
            resized = static_cast<Block*>(std::realloc(block, new_size));
            if (resized == nullptr) {
                link(block);
                return nullptr;
            }
            link(resized);
        }
        resized->size = size;
        used = used - old_size + new_size;
        return resized + 1;
    }

    void link(Block* block) {
        block->previous = nullptr;
        block->next = blocks;
        if (blocks != nullptr) {
            blocks->previous = block;
        }
        blocks = block;
    }

    void unlink(Block* block) {
        if (block->previous != nullptr) {
            block->previous->next = block->next;
        } else {
            blocks = block->next;
        }
        if (block->next != nullptr) {
            block->next->previous = block->previous;
        }
    }

    // Frees everything the library allocated, without touching the library.
    void abandon() {
        while (blocks != nullptr) {
            Block* next = blocks->next;
            std::free(blocks);
            blocks = next;
        }
        arena.close();
        used = 0;
        escape = nullptr;
        context = nullptr;
        vintrel_script_watch_stop(&watch);
    }

    // A protected call with the fatal handler's way out set. Only plain data lives in the
    // frames that a fatal error skips. False when the call failed or the heap was abandoned.
    bool call(duk_safe_call_function step, void* data, duk_idx_t arguments, duk_idx_t results) {
        std::jmp_buf escape_point;
        escape = &escape_point;
        if (setjmp(escape_point) != 0) {
            abandon();
            return false;
        }
        const duk_int_t status = duk_safe_call(context, step, data, arguments, results);
        escape = nullptr;
        return status == DUK_EXEC_SUCCESS;
    }

    [[nodiscard]] bool open() {
        std::jmp_buf escape_point;
        escape = &escape_point;
        if (setjmp(escape_point) != 0) {
            abandon();
            return false;
        }
        arena.open();
        context = duk_create_heap(allocate, reallocate, release, this, on_fatal);
        escape = nullptr;
        if (context == nullptr) {
            abandon();
            return false;
        }
        if (foreign_globals_known.load(std::memory_order_acquire)) {
            if (!call(remove_foreign_globals, &known_foreign_globals, 0, 0)) {
                close();
                return false;
            }
            return context != nullptr;
        }
        ForeignGlobals found{};
        if (!call(keep_only_the_language, &found, 0, 0)) {
            close();
            return false;
        }
        if (found.complete) {
            std::lock_guard lock(foreign_globals_mutex);
            if (!foreign_globals_known.load(std::memory_order_relaxed)) {
                known_foreign_globals = found;
                foreign_globals_known.store(true, std::memory_order_release);
            }
        }
        return context != nullptr;
    }

    // The library's own destruction would run three collections for finalizers, and no script
    // can register one (the Duktape global, the only way to one, is removed at start); the heap
    // holds nothing but memory. So its blocks are simply freed.
    void close() { abandon(); }
};

// The engine's start so far: its runs, while every run was a start run.
struct ScriptEngine::Start {
    struct Run {
        int kind;
        std::string code;
        std::shared_ptr<const std::string> bytecode;
    };
    std::vector<Run> answered;  // answered without a heap, to be replayed when it is made
    std::string key;            // every start run so far, the key of their outcomes
    std::size_t runs = 0;       // start runs so far
    bool alike = true;          // every run so far was a start run
    bool heap_made = false;
};

ScriptEngine::ScriptEngine(std::unique_ptr<Heap> heap)
    : heap_(std::move(heap)), start_(std::make_unique<Start>()) {}

ScriptEngine::~ScriptEngine() {
    heap_->close();
}

std::unique_ptr<ScriptEngine> ScriptEngine::create() {
    // The library hands the heap's address to ScriptWatch.c, which reads its first member.
    static_assert(std::is_standard_layout_v<Heap>);
    return std::unique_ptr<ScriptEngine>(new ScriptEngine(std::make_unique<Heap>()));
}

std::optional<Variant> ScriptEngine::run(std::u16string_view source, Code code) {
    const std::string bytes = utf16_to_cesu8(source);
    return run_or_answer(code == Code::program ? RunRequest::program : RunRequest::expression,
                         bytes);
}

std::optional<Variant> ScriptEngine::run(const CompiledProgram& program) {
    if (program.bytecode_ == nullptr) {
        return std::nullopt;
    }
    return run_or_answer(RunRequest::bytecode, *program.bytecode_, &program);
}

std::optional<CompiledProgram> ScriptEngine::compile(std::u16string_view source) {
    const std::unique_ptr<ScriptEngine> engine = create();
    std::optional<Variant> dump = engine->run_or_answer(RunRequest::dump, utf16_to_cesu8(source));
    if (!dump || dump->bytes() == nullptr) {
        return std::nullopt;
    }
    static std::atomic<std::uint64_t> programs_compiled{0};
    CompiledProgram program;
    program.bytecode_ = std::make_shared<const std::string>(dump->bytes()->view());
    program.number_ = ++programs_compiled;
    return program;
}

bool ScriptEngine::make_heap() {
    if (heap_->context != nullptr) {
        return true;
    }
    if (!heap_->open()) {
        return false;
    }
    // Only the first heap takes the start over; one made after an abandoned heap starts empty.
    if (!start_->heap_made) {
        start_->heap_made = true;
        for (const Start::Run& run : start_->answered) {
            (void)run_request_on_heap(run.kind, run.bytecode ? *run.bytecode : run.code);
        }
        start_->answered.clear();
    }
    return true;
}

std::optional<Variant> ScriptEngine::run_or_answer(int kind, std::string_view code,
                                                   const CompiledProgram* program) {
    Start& start = *start_;
    const bool start_run = start.alike && start.runs < max_start_runs &&
                           (kind == RunRequest::bytecode ||
                            ((kind == RunRequest::program || kind == RunRequest::expression) &&
                             is_start_assignment(code)));
    if (!start_run) {
        start.alike = false;
        if (!make_heap()) {
            return std::nullopt;
        }
        return run_request_on_heap(kind, code);
    }

    std::string key = start.key;
    if (kind == RunRequest::bytecode) {
        key += 'B';
        key += std::to_string(program->number_);
    } else {
        key += kind == RunRequest::program ? "P" : "E";
        key += code;
    }
    key += '\0';
    if (!start.heap_made) {
        if (std::optional<std::optional<Variant>> known = start_outcomes().find(key)) {
            start.answered.push_back({kind, std::string(kind == RunRequest::bytecode ? "" : code),
                                      kind == RunRequest::bytecode ? program->bytecode_ : nullptr});
            start.key = std::move(key);
            ++start.runs;
            return *known;
        }
    }
    if (!make_heap()) {
        return std::nullopt;
    }
    std::optional<Variant> outcome = run_request_on_heap(kind, code);
    if (heap_->context == nullptr || heap_->last_run_limited) {
        start.alike = false;  // abandoned or cut short: no start to keep from here on
        return outcome;
    }
    start_outcomes().keep(key, outcome);
    start.key = std::move(key);
    ++start.runs;
    return outcome;
}

std::optional<Variant> ScriptEngine::run_request_on_heap(int kind, std::string_view code) {
    // The run's own limit, cut short by what is left of the budget of the caller's whole task;
    // nothing runs once the budget is spent. The run's time, the engine's start included, is
    // charged to that budget.
    std::chrono::nanoseconds budget = script_run_limit;
    if (const std::optional<std::chrono::nanoseconds> left = ScriptBudget::left()) {
        budget = std::min(budget, *left);
        if (budget.count() <= 0) {
            heap_->last_run_limited = true;
            return std::nullopt;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    if (heap_->context == nullptr && !heap_->open()) {
        ScriptBudget::charge(std::chrono::steady_clock::now() - started);
        return std::nullopt;
    }
    RunRequest request{static_cast<RunRequest::Kind>(kind), code.data(), code.size()};
    vintrel_script_watch_start(&heap_->watch, budget.count());
    const bool succeeded = heap_->call(run_request, &request, 0, 1);
    heap_->last_run_limited = heap_->watch.expired != 0;
    vintrel_script_watch_stop(&heap_->watch);
    ScriptBudget::charge(std::chrono::steady_clock::now() - started);
    if (heap_->context == nullptr) {
        return std::nullopt;
    }

    // The value (or the error) is a primitive or a buffer on top of the stack; these reads do
    // not throw.
    std::optional<Variant> result;
    if (succeeded) {
        duk_context* context = heap_->context;
        switch (duk_get_type(context, -1)) {
            case DUK_TYPE_BOOLEAN:
                result = Variant::from_bool(duk_get_boolean(context, -1) != 0);
                break;
            case DUK_TYPE_NUMBER:
                result = number_variant(duk_get_number(context, -1));
                break;
            case DUK_TYPE_STRING: {
                duk_size_t length = 0;
                const char* text = duk_get_lstring(context, -1, &length);
                result = Variant::from_utf16(cesu8_to_utf16(std::string_view(text, length)));
                break;
            }
            case DUK_TYPE_BUFFER: {
                duk_size_t length = 0;
                const void* data = duk_get_buffer(context, -1, &length);
                result = Variant::from_bytes(
                    Bytes(std::string_view(static_cast<const char*>(data), length)));
                break;
            }
            default:
                result = Variant{};
                break;
        }
    }
    heap_->call(drop_value, nullptr, 1, 0);
    return result;
}

}  // namespace vintrel
