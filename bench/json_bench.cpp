// The JSON object as the resolver uses it: one clear, a parse of the download endpoint's
// answer (about 150 bytes with "dom" and "url") and two get_text reads. Every parse starts a
// new script engine and adds the prelude to it, so the engine start is measured on its own
// too; the goal is a cycle under 1 ms.
#include <benchmark/benchmark.h>

#include "vintrel/json/JsonObject.h"

namespace vintrel {

namespace {

const Text endpoint_answer(
    "{\"zt\":1,\"dom\":\"https:\\/\\/download.example.com\",\"url\":\"?BmBUP1prAzRSWwEwBTVWbFJh"
    "UGtUcgZuATMFMQJjVGIGOQA4XDtSZQU3BjYCZFQ1AGIAZwI\\/VSMGOw==\",\"inf\":0}");

// The object is made before the loop: the cycle is the resolver's clear, parse and reads.
void parse_and_read(benchmark::State& state) {
    JsonObject object;
    for (auto _ : state) {
        object.clear();
        benchmark::DoNotOptimize(object.parse(endpoint_answer));
        benchmark::DoNotOptimize(object.get_text("dom"));
        benchmark::DoNotOptimize(object.get_text("url"));
    }
}
BENCHMARK(parse_and_read)->Unit(benchmark::kMicrosecond);

// The resolver's whole use of one object: construction (an engine start) and the cycle above
// (a second engine start inside parse).
void construct_parse_and_read(benchmark::State& state) {
    for (auto _ : state) {
        JsonObject object;
        object.clear();
        benchmark::DoNotOptimize(object.parse(endpoint_answer));
        benchmark::DoNotOptimize(object.get_text("dom"));
        benchmark::DoNotOptimize(object.get_text("url"));
    }
}
BENCHMARK(construct_parse_and_read)->Unit(benchmark::kMicrosecond);

// One engine start with the prelude, and the release of that engine.
void engine_start(benchmark::State& state) {
    JsonObject object;
    for (auto _ : state) {
        object.start_engine();
    }
}
BENCHMARK(engine_start)->Unit(benchmark::kMicrosecond);

// A start is answered from the first engine's outcome until a run needs the heap; a read
// makes the heap and replays the prelude into it, which is what a parse pays for its start.
void engine_start_and_first_read(benchmark::State& state) {
    JsonObject object;
    for (auto _ : state) {
        object.start_engine();
        benchmark::DoNotOptimize(object.get_text("dom"));
    }
}
BENCHMARK(engine_start_and_first_read)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace vintrel

BENCHMARK_MAIN();
