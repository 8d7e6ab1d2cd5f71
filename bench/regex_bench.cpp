// The resolver's two patterns through RegexObject over share and frame pages of 64 KiB, 1 MiB
// and 8 MiB, with the match at the end and without a match, beside a bare PCRE2 JIT search of
// the same (translated) pattern over the same subject, once already in UTF-16 and once
// converted from the page Text in every iteration as a search of Text must; and page decoding
// beside bare iconv. The searches are linear: the 8 MiB time must stay within 10 times the
// 1 MiB time, and RegexObject within 1.3 times the bare search that converts.
#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <iconv.h>
#include <malloc.h>
#include <pcre2.h>

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "EcmaScriptDialect.h"
#include "vintrel/regex/RegexObject.h"
#include "vintrel/resolver/PageDecoding.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

constexpr int64_t kibibyte = 1 << 10;
constexpr int64_t mebibyte = 1 << 20;

const Text frame_path_pattern = "ifr2\"\\sname=\"[\\s\\S]*?\"\\ssrc=\"\\/(.*?)\"";
const Text form_values_pattern =
    "=\\s'(.*?)';[\\S\\s]*?=\\s'(.*?)'[\\S\\s]*?=\\s'(.*?)'[\\S\\s]*?=\\s'(.*?)'";

// A listing with Chinese titles and the near-misses the patterns meet in real pages: other
// frames, "ifr2" classes, attributes after "=", script assignments without quotes.
const char* const filler_block =
    "<li class=\"item\"><a href=\"/i/Ab12Cd34\" title=\"季度报告\">季度报告-2023.pdf</a>"
    "<span class=\"size\">2.4 M</span><span class=\"time\">3 天前</span></li>\n"
    "<iframe class=\"ifr1\" name=\"ad\" src=\"/ad/banner\"></iframe>\n"
    "<div class=\"ifr2\"><img src=\"/img/load.gif\" alt=\"加载中\"></div>\n"
    "<script type=\"text/javascript\">var pgs = 1; var total = 12;</script>\n";

const char* const frame_element =
    "<iframe class=\"ifr2\" name=\"1702345678\" src=\"/fn?AmB1dQ8xVDNUaAJuCjdTYgw5Xzc\" "
    "frameborder=\"0\" scrolling=\"no\"></iframe>\n";
const char* const form_script =
    "<script type=\"text/javascript\">\n\tvar ajaxdata = 'down_process';\n"
    "\tvar fileid = '88213456';\n\t// 等待\n\tvar timestamp = '1702345999';\n"
    "\tvar signkey = 'Mz0JbAM5BDVSYQs/A2UGMw==';\n</script>\n";

enum PatternIndex : int64_t { frame_path = 0, form_values = 1 };

const Text& pattern_of(int64_t index) {
    return index == frame_path ? frame_path_pattern : form_values_pattern;
}

// UTF-8 filler of `size` bytes, cut on a line boundary, with the pattern's target at the end
// when `match_at_end`.
std::string utf8_page(int64_t size, int64_t pattern, bool match_at_end) {
    const std::string tail =
        match_at_end ? (pattern == frame_path ? frame_element : form_script) : std::string();
    std::string page;
    page.reserve(static_cast<size_t>(size));
    const std::string block = filler_block;
    while (static_cast<int64_t>(page.size() + block.size() + tail.size()) <= size) {
        page += block;
    }
    page += tail;
    page.resize(static_cast<size_t>(size), ' ');
    return page;
}

const Text& page_text(int64_t size, int64_t pattern, bool match_at_end) {
    static std::map<std::tuple<int64_t, int64_t, bool>, Text> pages;
    auto [entry, inserted] = pages.try_emplace({size, pattern, match_at_end});
    if (inserted)
        entry->second = utf8_to_text(utf8_page(size, pattern, match_at_end));
    return entry->second;
}

void search_arguments(benchmark::internal::Benchmark* benchmark) {
    for (int64_t pattern : {frame_path, form_values}) {
        for (int64_t size : {64 * kibibyte, mebibyte, 8 * mebibyte}) {
            for (int64_t match_at_end : {1, 0})
                benchmark->Args({pattern, size, match_at_end});
        }
    }
    benchmark->ArgNames({"pattern", "bytes", "match"})->Unit(benchmark::kMillisecond);
}

void BM_RegexObjectSearch(benchmark::State& state) {
    const Text& page = page_text(state.range(1), state.range(0), state.range(2) != 0);
    for (auto _ : state) {
        RegexObject regex;
        regex.search(pattern_of(state.range(0)), page);
        benchmark::DoNotOptimize(regex.match_count());
        benchmark::DoNotOptimize(regex.submatch_text(1, 1));
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_RegexObjectSearch)->Apply(search_arguments);

// Compiles with the flags RegexObject uses by default and collects every match, as "Execute"
// does, over an already converted UTF-16 subject.
int64_t bare_search(std::u16string_view pattern, std::u16string_view subject,
                    pcre2_match_context* context) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                          PCRE2_DOLLAR_ENDONLY | PCRE2_CASELESS,
                      &error, &error_offset, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    int64_t found = 0;
    PCRE2_SIZE start = 0;
    while (start <= subject.size() &&
           pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                           start, 0, data, context) > 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        start = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
        ++found;
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    return found;
}

struct BareEngine {
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(256 * 1024, 16 * 1024 * 1024, nullptr);
    BareEngine() { pcre2_jit_stack_assign(context, nullptr, stack); }
    ~BareEngine() {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
    }
};

void BM_BarePcre2Jit(benchmark::State& state) {
    const Text& page = page_text(state.range(1), state.range(0), state.range(2) != 0);
    const std::u16string subject = cp936_to_utf16(page.bytes());
    const std::u16string pattern =
        translate_pattern(cp936_to_utf16(pattern_of(state.range(0)).bytes()), true);
    BareEngine engine;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bare_search(pattern, subject, engine.context));
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_BarePcre2Jit)->Apply(search_arguments);

// The same, with the page converted to UTF-16 in every iteration, as a search of Text must.
void BM_BarePcre2JitWithConversion(benchmark::State& state) {
    const Text& page = page_text(state.range(1), state.range(0), state.range(2) != 0);
    const std::u16string pattern =
        translate_pattern(cp936_to_utf16(pattern_of(state.range(0)).bytes()), true);
    BareEngine engine;
    for (auto _ : state) {
        const std::u16string subject = cp936_to_utf16(page.bytes());
        benchmark::DoNotOptimize(bare_search(pattern, subject, engine.context));
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_BarePcre2JitWithConversion)->Apply(search_arguments);

const Bytes& mixed_utf8_page() {
    static const Bytes page(utf8_page(8 * mebibyte, frame_path, true));
    return page;
}

void BM_DecodeUtf8Text(benchmark::State& state) {
    const Bytes& page = mixed_utf8_page();
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_utf8_text(page));
    }
    state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_DecodeUtf8Text)->Unit(benchmark::kMillisecond);

// glibc's own UTF-8 to code page 936 conversion of the same page, in one call.
void BM_BareIconvUtf8ToCp936(benchmark::State& state) {
    const Bytes& page = mixed_utf8_page();
    iconv_t converter = iconv_open("CP936", "UTF-8");
    std::string out(static_cast<size_t>(page.size()), '\0');
    for (auto _ : state) {
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        char* in_cursor = const_cast<char*>(page.view().data());
        size_t in_left = page.view().size();
        char* out_cursor = out.data();
        size_t out_left = out.size();
        iconv(converter, &in_cursor, &in_left, &out_cursor, &out_left);
        benchmark::DoNotOptimize(out_left);
    }
    iconv_close(converter);
    state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_BareIconvUtf8ToCp936)->Unit(benchmark::kMillisecond);

}  // namespace

// Freed memory stays with the process, so that every iteration measures the work rather than
// whether glibc happened to hand the top of the heap back to the system, after which the next
// iteration faults its buffers in afresh: that depends on the heap's layout, and a page fault is
// dear in a sandbox. VINTREL_BENCH_FRESH_HEAP=1 keeps glibc's own policy.

}  // namespace vintrel

int main(int argc, char** argv) {
    using namespace vintrel;
    if (!std::getenv("VINTREL_BENCH_FRESH_HEAP")) {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
