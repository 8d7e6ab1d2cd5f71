/*
 * Gives each thread one PCRE2 JIT stack, made on its first call and freed when the thread ends; a
 * failed creation stays null.
 */
#include <memory>

#include "ThreadJitStack.h"

namespace vintrel {

namespace {

struct FreeJitStack {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

}  // namespace

pcre2_jit_stack* thread_jit_stack(void*) {
    thread_local const std::unique_ptr<pcre2_jit_stack, FreeJitStack> stack(
        pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr));
    return stack.get();
}

}  // namespace vintrel
