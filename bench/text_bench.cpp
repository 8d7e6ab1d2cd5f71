// The scanning text operations over 1 MiB and 8 MiB of mixed ASCII and two-byte text. Every one
// of them is linear, so the 8 MiB time must stay within 10 times the 1 MiB time.
#include <benchmark/benchmark.h>

#include <iterator>
#include <random>
#include <string>

#include "vintrel/text/Text.h"

namespace vintrel {

namespace {

constexpr int64_t mebibyte = 1 << 20;

// Words of ASCII letters, two-byte characters (中文, and 啊 whose trail byte is 0xA1), full-width
// and ASCII spaces and ";" separators, in a fixed pseudo-random order.
std::string mixed_text(int64_t size) {
    static const char* const pieces[] = {
        "abc",      "Set",  "cookie=v", " ",  ";",          "\xD6\xD0\xCE\xC4",  // 中文
        "\xB0\xA1",                                                              // 啊
        "\xA1\xA1",                                                              // 　
        "x=1",      "\r\n", "Location", "\"", "zz\xD6\xD0",                      // zz中
    };
    std::mt19937 random(7);
    std::string text;
    text.reserve(static_cast<size_t>(size) + 16);
    while (static_cast<int64_t>(text.size()) < size) {
        text += pieces[random() % std::size(pieces)];
    }
    text.resize(static_cast<size_t>(size));
    // Keep the last character whole.
    if (static_cast<unsigned char>(text.back()) & 0x80) {
        text.back() = 'e';
    }
    return text;
}

// The mixed text with `prefix` before it and `suffix` after it, so that a search must cross
// the whole text.
Text framed_text(int64_t size, const std::string& prefix, const std::string& suffix) {
    return Text(prefix + mixed_text(size - static_cast<int64_t>(prefix.size() + suffix.size())) +
                suffix);
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void find_text_bench(benchmark::State& state) {
    // The sought text starts with a frequent lead byte and matches only at the very end.
    const Text sought("\xD6\xD0\xCE\xC4#end");  // 中文#end
    const Text text = framed_text(state.range(0), "", sought.str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_text(text, sought));
    }
    set_bytes(state);
}

void find_text_ignore_case_bench(benchmark::State& state) {
    const Text text = framed_text(state.range(0), "", "SET-COOKIE#END");
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_text(text, "set-cookie#end", 1, true));
    }
    set_bytes(state);
}

void split_text_bench(benchmark::State& state) {
    const Text text = framed_text(state.range(0), "", "");
    for (auto _ : state) {
        benchmark::DoNotOptimize(split_text(text, ";"));
    }
    set_bytes(state);
}

void replace_text_bench(benchmark::State& state) {
    const Text text = framed_text(state.range(0), "", "");
    for (auto _ : state) {
        benchmark::DoNotOptimize(replace_text(text, "COOKIE", "Cookie", false));
    }
    set_bytes(state);
}

void trim_spaces_bench(benchmark::State& state) {
    const Text text = framed_text(state.range(0), "   ", "\xA1\xA1  ");
    for (auto _ : state) {
        benchmark::DoNotOptimize(trim_spaces(text));
    }
    set_bytes(state);
}

void remove_spaces_bench(benchmark::State& state) {
    const Text text = framed_text(state.range(0), "", "");
    for (auto _ : state) {
        benchmark::DoNotOptimize(remove_spaces(text));
    }
    set_bytes(state);
}

void text_between_bench(benchmark::State& state) {
    // Both markers are rare, the start one near the beginning and the end one at the end.
    const Text text = framed_text(state.range(0), "HTTP/1.1 302\r\n<Loc> ", "#\"\r\n");
    const Text end_marker = concat_text("#", quote_marker, "\r\n");
    for (auto _ : state) {
        benchmark::DoNotOptimize(text_between(text, "<Loc> ", end_marker));
    }
    set_bytes(state);
}

}  // namespace

BENCHMARK(find_text_bench)->Arg(mebibyte)->Arg(8 * mebibyte)->Unit(benchmark::kMillisecond);
BENCHMARK(find_text_ignore_case_bench)
    ->Arg(mebibyte)
    ->Arg(8 * mebibyte)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(split_text_bench)->Arg(mebibyte)->Arg(8 * mebibyte)->Unit(benchmark::kMillisecond);
BENCHMARK(replace_text_bench)->Arg(mebibyte)->Arg(8 * mebibyte)->Unit(benchmark::kMillisecond);
BENCHMARK(trim_spaces_bench)->Arg(mebibyte)->Arg(8 * mebibyte)->Unit(benchmark::kMillisecond);
BENCHMARK(remove_spaces_bench)->Arg(mebibyte)->Arg(8 * mebibyte)->Unit(benchmark::kMillisecond);
BENCHMARK(text_between_bench)->Arg(mebibyte)->Arg(8 * mebibyte)->Unit(benchmark::kMillisecond);

}  // namespace vintrel

BENCHMARK_MAIN();
