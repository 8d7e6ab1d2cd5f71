/* Our changes to the configuration that Debian's duktape-dev ships, applied by the compiler's
 * -include when duktape.c is compiled (the shipped files stay as they are).
 *
 * - The bytecode interrupt and its execution-timeout check are switched on; the check asks
 *   the running-time budget of ScriptWatch.h.
 * - VINTREL_SCRIPT_POLL is the check that ConfineDuktape.cmake writes into the native loops of
 *   the build's copy of duktape.c. When it finds the run expired it also brings the bytecode
 *   interrupt forward to the next instruction, whose timeout error unwinds every catch at
 *   once; otherwise a loop that catches the native errors would go on for up to 256K more
 *   instructions, each paying for a thrown error.
 * - VINTREL_ALLOC_RETRIES is the number of collector rounds a failed allocation may still run:
 *   none once the run has expired (the clock is read before each round, which costs nothing
 *   next to a round), and the bytecode interrupt is brought forward as above.
 * - VINTREL_REGEXP_STEPS_LIMIT replaces Duktape's limit of 1e9 backtracking steps for one
 *   regular-expression match (about 15 s): 1e7 steps end a catastrophic pattern in a fraction
 *   of a second, far above what any sensible pattern over a web answer needs. */
#define DUK_COMPILING_DUKTAPE
#include "ScriptWatch.h"
#include "duk_config.h"

#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) vintrel_script_watch_expired(udata)

#define VINTREL_SCRIPT_POLL(thr, work)                          \
    (vintrel_script_watch_poll((thr)->heap->heap_udata, (work)) \
         ? ((thr)->interrupt_counter = 0, 1)                    \
         : 0)
#define VINTREL_ALLOC_RETRIES(heap, rounds)                                                      \
    (vintrel_script_watch_expired((heap)->heap_udata)                                            \
         ? (((heap)->curr_thread != NULL ? ((heap)->curr_thread->interrupt_counter = 0) : 0), 0) \
         : (rounds))
#define VINTREL_REGEXP_STEPS_LIMIT 10000000L
