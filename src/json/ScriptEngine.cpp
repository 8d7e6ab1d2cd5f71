#include "json/ScriptEngine.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "duktape.h"
#include "json/Cesu8.h"
#include "json/duktape/ScriptWatch.h"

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

// Runs in a protected call on a new heap, before any other script.
duk_ret_t keep_only_the_language(duk_context* context, void*) {
    duk_push_global_object(context);
    duk_enum(context, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
    while (duk_next(context, -1, 0)) {
        duk_size_t length = 0;
        const char* name = duk_get_lstring(context, -1, &length);
        if (name != nullptr && !is_language_global(std::string_view(name, length))) {
            duk_del_prop(context, -3);
        } else {
            duk_pop(context);
        }
    }
    duk_pop(context);
    // Duktape's own additions to a standard constructor: they make plain buffers.
    duk_get_prop_string(context, -1, "Uint8Array");
    duk_del_prop_string(context, -1, "allocPlain");
    duk_del_prop_string(context, -1, "plainOf");
    duk_pop_2(context);
    return 0;
}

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
    Block* blocks = nullptr;
    // Where the fatal-error handler leaves to; set around every call into the library.
    std::jmp_buf* escape = nullptr;
    duk_context* context = nullptr;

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

    void* resize(void* payload, std::size_t size) {
        Block* block = payload == nullptr ? nullptr : static_cast<Block*>(payload) - 1;
        const std::size_t old_size = block == nullptr ? 0 : block->size + sizeof(Block);
        if (size == 0) {
            if (block != nullptr) {
                unlink(block);
                used -= old_size;
                std::free(block);
            }
            return nullptr;
        }
        if (size > script_heap_limit ||
            used - old_size + size + sizeof(Block) > script_heap_limit) {
            return nullptr;
        }
        if (block != nullptr) {
            unlink(block);
        }
        auto* grown = static_cast<Block*>(std::realloc(block, size + sizeof(Block)));
        if (grown == nullptr) {
            if (block != nullptr) {
                link(block);
            }
            return nullptr;
        }
        grown->size = size;
        link(grown);
        used = used - old_size + size + sizeof(Block);
        return grown + 1;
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
        context = duk_create_heap(allocate, reallocate, release, this, on_fatal);
        escape = nullptr;
        if (context == nullptr) {
            abandon();
            return false;
        }
        if (!call(keep_only_the_language, nullptr, 0, 0)) {
            close();
            return false;
        }
        return context != nullptr;
    }

    void close() {
        if (context != nullptr) {
            std::jmp_buf escape_point;
            escape = &escape_point;
            if (setjmp(escape_point) == 0) {
                duk_destroy_heap(context);
            }
        }
        abandon();
    }
};

ScriptEngine::ScriptEngine(std::unique_ptr<Heap> heap) : heap_(std::move(heap)) {}

ScriptEngine::~ScriptEngine() {
    heap_->close();
}

std::unique_ptr<ScriptEngine> ScriptEngine::create() {
    // The library hands the heap's address to ScriptWatch.c, which reads its first member.
    static_assert(std::is_standard_layout_v<Heap>);
    auto heap = std::make_unique<Heap>();
    if (!heap->open()) {
        return nullptr;
    }
    return std::unique_ptr<ScriptEngine>(new ScriptEngine(std::move(heap)));
}

std::optional<Variant> ScriptEngine::run(std::u16string_view source, Code code) {
    const std::string bytes = utf16_to_cesu8(source);
    return run_request_on_heap(code == Code::program ? RunRequest::program : RunRequest::expression,
                               bytes);
}

std::optional<Variant> ScriptEngine::run(const CompiledProgram& program) {
    return run_request_on_heap(RunRequest::bytecode, program.bytecode_);
}

std::optional<CompiledProgram> ScriptEngine::compile(std::u16string_view source) {
    const std::unique_ptr<ScriptEngine> engine = create();
    if (engine == nullptr) {
        return std::nullopt;
    }
    std::optional<Variant> dump =
        engine->run_request_on_heap(RunRequest::dump, utf16_to_cesu8(source));
    if (!dump || dump->bytes() == nullptr) {
        return std::nullopt;
    }
    CompiledProgram program;
    program.bytecode_ = std::string(dump->bytes()->view());
    return program;
}

std::optional<Variant> ScriptEngine::run_request_on_heap(int kind, std::string_view code) {
    if (heap_->context == nullptr && !heap_->open()) {
        return std::nullopt;
    }
    RunRequest request{static_cast<RunRequest::Kind>(kind), code.data(), code.size()};
    vintrel_script_watch_start(
        &heap_->watch,
        std::chrono::duration_cast<std::chrono::nanoseconds>(script_run_limit).count());
    const bool succeeded = heap_->call(run_request, &request, 0, 1);
    vintrel_script_watch_stop(&heap_->watch);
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
