// vintrel-resolve --download of one big file from the stand-in on loopback HTTPS, beside
// `curl -o` of the same direct address. Both are real processes started the same way; each
// iteration is one round of the two, alternating which goes first, so that load on the shared
// machine falls on both alike. Our side also resolves the share address first (four small
// exchanges, about 10 ms) and looks at the file before it fetches it.
//
// Counters: the median throughput of each (MiB/s), the median of the per-round ratios ours /
// curl, and the largest peak resident set of each over the rounds (from wait4), which must not
// grow with the file's size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

namespace fs = std::filesystem;

void BM_DownloadAgainstCurl(benchmark::State& state) {
    const auto size = static_cast<uint64_t>(state.range(0)) << 20;
    ServiceStandIn stand_in;
    stand_in.serve_file(ServiceStandIn::direct_file_path(), ranged_file(size, "\"bench\""));
    std::string pattern = (fs::temp_directory_path() / "vintrel-download-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const fs::path folder = pattern;
    const fs::path ours_file = folder / "样本.bin";
    const fs::path curl_file = folder / "curl.bin";
    const std::vector<std::string> ours = {VINTREL_RESOLVE_PROGRAM,
                                           "--origin",
                                           stand_in.origin(),
                                           "-d",
                                           "-o",
                                           folder.string(),
                                           "--quiet",
                                           "--force",
                                           stand_in.share_address()};
    const std::vector<std::string> curl = {
        "curl", "-s", "-k", "-o", curl_file.string(), stand_in.direct_address()};
    const double mebibytes = static_cast<double>(size) / (1 << 20);

    std::vector<double> ours_speeds, curl_speeds, ratios;
    long ours_peak = 0, curl_peak = 0;
    bool ours_first = true;
    for (auto _ : state) {
        ProgramRun ours_run, curl_run;
        if (ours_first) {
            ours_run = run_program(ours);
            curl_run = run_program(curl);
        } else {
            curl_run = run_program(curl);
            ours_run = run_program(ours);
        }
        ours_first = !ours_first;
        std::error_code error;
        if (!ours_run.succeeded || !curl_run.succeeded || fs::file_size(ours_file, error) != size ||
            fs::file_size(curl_file, error) != size) {
            state.SkipWithError("a download failed");
            break;
        }
        fs::remove(ours_file, error);
        fs::remove(curl_file, error);
        state.SetIterationTime(ours_run.seconds);
        ours_speeds.push_back(mebibytes / ours_run.seconds);
        curl_speeds.push_back(mebibytes / curl_run.seconds);
        ratios.push_back(ours_speeds.back() / curl_speeds.back());
        ours_peak = std::max(ours_peak, ours_run.peak_rss_kib);
        curl_peak = std::max(curl_peak, curl_run.peak_rss_kib);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (ratios.empty()) {
        return;
    }
    state.counters["ours_mib_s"] = median(ours_speeds);
    state.counters["curl_mib_s"] = median(curl_speeds);
    state.counters["throughput_ratio"] = median(ratios);
    state.counters["ours_peak_rss_kib"] = static_cast<double>(ours_peak);
    state.counters["curl_peak_rss_kib"] = static_cast<double>(curl_peak);
}
// File sizes in MiB.
BENCHMARK(BM_DownloadAgainstCurl)
    ->Arg(64)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace vintrel

BENCHMARK_MAIN();
