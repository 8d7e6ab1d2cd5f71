/* The running-time budget that our build of Duktape checks while a script runs.
 *
 * The engine's user data (heap_udata) points at a structure that begins with a
 * VintrelScriptWatch. Duktape's bytecode interrupt asks vintrel_script_watch_expired(); the
 * native loops that the interrupt never sees (regular-expression matching, property reads and
 * writes, string search) ask vintrel_script_watch_poll() with the work they are about to do.
 * Once the deadline has passed, every check reports it until the next run starts, so a script
 * that catches the error cannot carry on. C and C++ share this header. */
#ifndef VINTREL_SCRIPT_WATCH_H
#define VINTREL_SCRIPT_WATCH_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VintrelScriptWatch {
    long long deadline_ns;   /* CLOCK_MONOTONIC time at which the run is stopped */
    unsigned long work_left; /* work units before the clock is read again */
    int running;             /* between start and stop; checks pass otherwise */
    int expired;             /* the deadline has passed during this run */
} VintrelScriptWatch;

void vintrel_script_watch_start(VintrelScriptWatch* watch, long long budget_ns);
void vintrel_script_watch_stop(VintrelScriptWatch* watch);

/* Nonzero when the run must stop. Both take the engine's user data. */
int vintrel_script_watch_expired(void* heap_udata);
int vintrel_script_watch_poll(void* heap_udata, unsigned long work);

#ifdef __cplusplus
}
#endif

#endif
