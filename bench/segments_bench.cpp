// Segmented downloads beside aria2, on the stand-in's file server throttling every connection
// to 2 MiB/s, as free accounts of such file hosts are: `vintrel-resolve -d -x 1`, `-x 4` and
// `-x 8` of a 32 MiB file (resolving its share address first), and `aria2c -x 8 -s 8 -k 1M` of
// the same direct address. Each iteration is one round of the four, the order turned by one
// each round so that load on the shared machine falls on all alike.
//
// Counters: the median seconds of each, the medians of the per-round ratios -x 4 / -x 1 and
// -x 8 / aria2c; and, apart, the peak resident set (wait4) of a 256 MiB download with -x 8 from
// a server that does not throttle, where the file's bytes come fastest, beside aria2c's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t throttle_bytes_per_second = 2 << 20;

// A scratch folder for one benchmark, removed with its files.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern =
            (fs::temp_directory_path() / "vintrel-segments-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            path_ = pattern;
        }
    }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void serve(ServiceStandIn& stand_in, uint64_t size, uint64_t bytes_per_second) {
    stand_in.serve_file(ServiceStandIn::direct_file_path(),
                        ranged_file(size, "\"bench\"", bytes_per_second));
}

std::vector<std::string> ours(const ServiceStandIn& stand_in, const fs::path& folder,
                              int connections) {
    return {VINTREL_RESOLVE_PROGRAM,     "--origin", stand_in.origin(), "-d",      "-x",
            std::to_string(connections), "-o",       folder.string(),   "--quiet", "--force",
            stand_in.share_address()};
}

std::vector<std::string> aria2c(const ServiceStandIn& stand_in, const fs::path& folder) {
    return {"aria2c",
            "-x",
            "8",
            "-s",
            "8",
            "-k",
            "1M",
            "--check-certificate=false",
            "--no-conf=true",
            "--quiet=true",
            "--allow-overwrite=true",
            "--auto-file-renaming=false",
            "-d",
            folder.string(),
            "-o",
            "aria2c.bin",
            stand_in.direct_address()};
}

// Whether every run succeeded and left a whole file, which it then removes.
bool each_left_a_whole_file(const std::vector<ProgramRun>& runs, const fs::path& folder,
                            uint64_t size) {
    bool whole = true;
    for (const ProgramRun& run : runs) {
        whole = whole && run.succeeded;
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code error;
        whole = whole && fs::file_size(entry.path(), error) == size;
        ++files;
        fs::remove(entry.path(), error);
    }
    return whole && files == 2;
}

void BM_SegmentsAgainstAria2c(benchmark::State& state) {
    constexpr uint64_t size = uint64_t{32} << 20;
    ServiceStandIn stand_in;
    serve(stand_in, size, throttle_bytes_per_second);
    const BenchFolder folder;
    const std::vector<std::vector<std::string>> commands = {
        ours(stand_in, folder.path(), 1), ours(stand_in, folder.path(), 4),
        ours(stand_in, folder.path(), 8), aria2c(stand_in, folder.path())};
    std::vector<std::vector<double>> seconds(commands.size());
    std::vector<double> four_to_one, eight_to_aria2c;
    size_t first = 0;
    for (auto _ : state) {
        std::vector<ProgramRun> runs(commands.size());
        for (size_t i = 0; i < commands.size(); ++i) {
            const size_t which = (first + i) % commands.size();
            runs[which] = run_program(commands[which]);
        }
        first = (first + 1) % commands.size();
        // Ours keep one file, replaced by each run (--force), beside aria2c's.
        if (!each_left_a_whole_file(runs, folder.path(), size)) {
            state.SkipWithError("a download failed");
            break;
        }
        state.SetIterationTime(runs[2].seconds);
        for (size_t i = 0; i < runs.size(); ++i) {
            seconds[i].push_back(runs[i].seconds);
        }
        four_to_one.push_back(runs[1].seconds / runs[0].seconds);
        eight_to_aria2c.push_back(runs[2].seconds / runs[3].seconds);
    }
    if (four_to_one.empty()) {
        return;
    }
    state.counters["x1_s"] = median(seconds[0]);
    state.counters["x4_s"] = median(seconds[1]);
    state.counters["x8_s"] = median(seconds[2]);
    state.counters["aria2c_s"] = median(seconds[3]);
    state.counters["x4_to_x1"] = median(four_to_one);
    state.counters["x8_to_aria2c"] = median(eight_to_aria2c);
}
BENCHMARK(BM_SegmentsAgainstAria2c)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

void BM_SegmentsPeakRss(benchmark::State& state) {
    constexpr uint64_t size = uint64_t{256} << 20;
    ServiceStandIn stand_in;
    serve(stand_in, size, 0);
    const BenchFolder folder;
    long ours_peak = 0, aria2c_peak = 0;
    for (auto _ : state) {
        const ProgramRun run = run_program(ours(stand_in, folder.path(), 8));
        const ProgramRun reference = run_program(aria2c(stand_in, folder.path()));
        if (!each_left_a_whole_file({run, reference}, folder.path(), size)) {
            state.SkipWithError("a download failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        ours_peak = std::max(ours_peak, run.peak_rss_kib);
        aria2c_peak = std::max(aria2c_peak, reference.peak_rss_kib);
    }
    state.counters["ours_peak_rss_kib"] = static_cast<double>(ours_peak);
    state.counters["aria2c_peak_rss_kib"] = static_cast<double>(aria2c_peak);
}
BENCHMARK(BM_SegmentsPeakRss)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace vintrel

BENCHMARK_MAIN();
