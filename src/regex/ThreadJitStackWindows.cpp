// MinGW's thread_local objects are destroyed after their storage has been released, so the
// stack is kept in a fiber-local slot instead, whose callback frees it when the thread ends.
#include <windows.h>

#include "ThreadJitStack.h"

namespace vintrel {

namespace {

void WINAPI free_jit_stack(void* stack) {
    if (stack) {
        pcre2_jit_stack_free(static_cast<pcre2_jit_stack*>(stack));
    }
}

DWORD stack_slot() {
    static const DWORD slot = FlsAlloc(&free_jit_stack);
    return slot;
}

}  // namespace

pcre2_jit_stack* thread_jit_stack(void*) {
    const DWORD slot = stack_slot();
    if (slot == FLS_OUT_OF_INDEXES) {
        return nullptr;
    }
    auto* stack = static_cast<pcre2_jit_stack*>(FlsGetValue(slot));
    if (!stack) {
        stack = pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr);
        FlsSetValue(slot, stack);
    }
    return stack;
}

}  // namespace vintrel
