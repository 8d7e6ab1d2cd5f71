# Writes the build's copy of Duktape's amalgamated source with our confinement changes:
#   cmake -DINPUT=<shipped duktape.c> -DOUTPUT=<copy> -P ConfineDuktape.cmake
#
# Duktape checks its execution timeout only in the bytecode interrupt, so native code never sees
# it: a backtracking regular expression, a string search, or an array method walking a sparse
# array of 2^32-1 members runs for minutes without executing one bytecode instruction. The copy
# puts the check of ScriptWatch.h (VINTREL_SCRIPT_POLL, DuktapeSettings.h) into the regexp
# matcher, the property read, write and presence operations and the string search, and takes
# the regexp step limit from DuktapeSettings.h. The collector's retries after a failed
# allocation (up to ten full mark-and-sweep rounds each, so a script that fills the heap and
# then fails allocations in a loop runs for many minutes between two bytecode interrupts) stop
# once the run has expired (VINTREL_ALLOC_RETRIES, DuktapeSettings.h). Every change must find
# its anchor exactly once, so a different Duktape release fails here instead of building
# without the limits.

file(READ "${INPUT}" source)

function(confine anchor replacement)
    string(FIND "${source}" "${anchor}" first)
    string(FIND "${source}" "${anchor}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "ConfineDuktape: anchor not found exactly once in ${INPUT}:\n${anchor}")
    endif()
    string(REPLACE "${anchor}" "${replacement}" changed "${source}")
    set(source "${changed}" PARENT_SCOPE)
endfunction()

set(stop_if_expired
    "\tif (VINTREL_SCRIPT_POLL(thr, 1)) {\n\t\tDUK_ERROR_RANGE(thr, \"execution timeout\");\n\t\tDUK_WO_NORETURN(return 0;);\n\t}\n")

confine("#define DUK_HEAP_ALLOC_FAIL_MARKANDSWEEP_LIMIT \\\n\t10 /*"
        "#define DUK_HEAP_ALLOC_FAIL_MARKANDSWEEP_LIMIT \\\n\tVINTREL_ALLOC_RETRIES(heap, 10) /*")

confine("#define DUK_RE_EXECUTE_STEPS_LIMIT 1000000000L /* 1e9 */"
        "#define DUK_RE_EXECUTE_STEPS_LIMIT VINTREL_REGEXP_STEPS_LIMIT")

confine("\t\tif (re_ctx->steps_count >= re_ctx->steps_limit) {"
        "\t\tif (re_ctx->steps_count >= re_ctx->steps_limit || VINTREL_SCRIPT_POLL(re_ctx->thr, 1)) {")

set(getprop "DUK_INTERNAL duk_bool_t duk_hobject_getprop(duk_hthread *thr, duk_tval *tv_obj, duk_tval *tv_key) {\n")
confine("${getprop}" "${getprop}${stop_if_expired}")

set(putprop "DUK_INTERNAL duk_bool_t\nduk_hobject_putprop(duk_hthread *thr, duk_tval *tv_obj, duk_tval *tv_key, duk_tval *tv_val, duk_bool_t throw_flag) {\n")
confine("${putprop}" "${putprop}${stop_if_expired}")

set(hasprop "DUK_INTERNAL duk_bool_t duk_hobject_hasprop(duk_hthread *thr, duk_tval *tv_obj, duk_tval *tv_key) {\n")
confine("${hasprop}" "${hasprop}${stop_if_expired}")

# The search compares the whole search string wherever its first byte matches, so that
# comparison is counted as work too.
set(search_step "\twhile (p <= p_end && p >= p_start) {\n\t\tt = *p;\n")
confine("\tfirstbyte = q_start[0]; /* leading byte of match string */\n${search_step}"
        "\tfirstbyte = q_start[0]; /* leading byte of match string */\n${search_step}\t\tif (VINTREL_SCRIPT_POLL(thr, t == firstbyte ? (unsigned long) q_blen : 1UL)) {\n\t\t\tDUK_ERROR_RANGE(thr, \"execution timeout\");\n\t\t\tDUK_WO_NORETURN(return -1;);\n\t\t}\n")

file(WRITE "${OUTPUT}" "${source}")
