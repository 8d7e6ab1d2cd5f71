// The JIT is always used: the interpreter is quadratic on the system's first pattern over
// pages full of near-misses. Its stack is larger than PCRE2's 32 KiB default, for long lazy
// runs inside groups: up to 16 MiB of address space, of which only what is used gets memory.
// One stack per thread, made at the thread's first match and kept, so that a search with a
// new pattern does not map and fault in a new stack; it is freed when the thread ends. The
// build picks the source file for the platform.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstddef>

namespace vintrel {

inline constexpr size_t jit_stack_start = 256 * 1024;
inline constexpr size_t jit_stack_max = 16 * 1024 * 1024;

// The calling thread's stack, for pcre2_jit_stack_assign; null (the JIT's default stack) when
// none could be made.
pcre2_jit_stack* thread_jit_stack(void*);

}  // namespace vintrel
