/* The clock behind our build of Duktape's execution timeout; see ScriptWatch.h. */
#define _POSIX_C_SOURCE 200809L
#include "ScriptWatch.h"

#include <time.h>

/* Work units between two readings of the clock: small enough that a native loop notices the
 * deadline within a few milliseconds, large enough that the reading costs nothing measurable. */
#define VINTREL_WORK_PER_CLOCK_READING 65536UL

static long long monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

void vintrel_script_watch_start(VintrelScriptWatch* watch, long long budget_ns) {
    watch->deadline_ns = monotonic_ns() + budget_ns;
    watch->work_left = VINTREL_WORK_PER_CLOCK_READING;
    watch->running = 1;
    watch->expired = 0;
}

void vintrel_script_watch_stop(VintrelScriptWatch* watch) {
    watch->running = 0;
    watch->expired = 0;
}

int vintrel_script_watch_expired(void* heap_udata) {
    VintrelScriptWatch* watch = (VintrelScriptWatch*)heap_udata;
    if (!watch->running) {
        return 0;
    }
    if (!watch->expired && monotonic_ns() >= watch->deadline_ns) {
        watch->expired = 1;
    }
    return watch->expired;
}

int vintrel_script_watch_poll(void* heap_udata, unsigned long work) {
    VintrelScriptWatch* watch = (VintrelScriptWatch*)heap_udata;
    if (!watch->running) {
        return 0;
    }
    if (watch->expired) {
        return 1;
    }
    if (work < watch->work_left) {
        watch->work_left -= work;
        return 0;
    }
    watch->work_left = VINTREL_WORK_PER_CLOCK_READING;
    return vintrel_script_watch_expired(heap_udata);
}
