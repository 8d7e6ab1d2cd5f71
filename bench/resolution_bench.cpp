// One whole resolution against the local stand-in of the service on loopback HTTPS, as one of
// a batch (on the connections the resolutions before it kept), beside its floor: the same four
// requests (method, address, header lines, body, redirect setting) made with bare libcurl easy
// calls, each on a fresh handle and so a fresh connection and TLS handshake, as the
// resolution's four exchanges were before connections were kept. The floor replays the
// requests that the stand-in recorded from a resolution, and the set-up checks that the
// stand-in records the floor's requests exactly alike.
//
// Each iteration is one round: the floor and the resolution once each, alternating which goes
// first, so that load on the machine falls on both alike. The counters are medians over the
// rounds: wall time and the client's own CPU time (user and system) of each, and the medians
// of the per-round ratios resolution / floor.
//
// Client CPU is the calling thread's CPU clock. The stand-in serves from threads of this
// process, so the process clock would count the server's TLS work too; the client's work all
// runs on the calling thread: libcurl's easy interface does the whole transfer there (a numeric
// host needs no resolver thread), and the regex and script engines run inline.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BenchFrontEnd.h"
#include "ServiceStandIn.h"
#include "vintrel/resolver/ShareLinkResolver.h"

namespace vintrel {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t collect(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

bool starts_with_name(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':')
        return false;
    return std::equal(name.begin(), name.end(), line.begin(),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

// One request of the floor, ready to send: everything is prepared before the clock runs.
struct FloorRequest {
    std::string url;
    bool post = false;
    std::string body;
    bool follow_redirects = true;
    std::unique_ptr<curl_slist, ListFree> headers;
};

// The lines libcurl writes itself (Host, and Content-Length for a body) are left to it; an
// empty "Name:" keeps libcurl from adding its own Accept, Expect or Content-Type line, as the
// HTTP layer does.
FloorRequest floor_request(const LoopbackRequest& recorded, const std::string& origin,
                           bool follow_redirects) {
    FloorRequest request;
    request.url = origin + recorded.target;
    request.post = recorded.method == "POST";
    request.body = recorded.body;
    request.follow_redirects = follow_redirects;
    curl_slist* list = nullptr;
    for (const std::string& line : recorded.header_lines) {
        if (starts_with_name(line, "Host") || starts_with_name(line, "Content-Length"))
            continue;
        list = curl_slist_append(list, line.c_str());
    }
    for (const char* own : {"Accept:", "Expect:", "Content-Type:"}) {
        list = curl_slist_append(list, own);
    }
    request.headers.reset(list);
    return request;
}

// One exchange with bare libcurl on a fresh handle; the header block is kept for the last.
bool perform(const FloorRequest& request, std::string& header_block) {
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    std::string body;
    header_block.clear();
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, request.headers.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &header_block);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    if (request.post) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    return curl_easy_perform(handle) == CURLE_OK;
}

// The four exchanges; true when the last one carried the expected Location line.
bool run_floor(const std::vector<FloorRequest>& requests, const std::string& location_line) {
    std::string header_block;
    bool all_done = true;
    for (const FloorRequest& request : requests) {
        all_done &= perform(request, header_block);
    }
    return all_done && header_block.find(location_line) != std::string::npos;
}

bool same_requests(const std::vector<LoopbackRequest>& a, const std::vector<LoopbackRequest>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const LoopbackRequest& x, const LoopbackRequest& y) {
                          return x.method == y.method && x.target == y.target &&
                                 x.version == y.version && x.header_lines == y.header_lines &&
                                 x.body == y.body;
                      });
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

struct Samples {
    std::vector<double> wall;
    std::vector<double> cpu;
};

void BM_ResolutionAgainstFloor(benchmark::State& state) {
    ServiceStandIn stand_in;
    if (!stand_in.running()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const std::string origin = stand_in.origin();
    const Text service_origin(origin);
    const Text share_address(stand_in.share_address());
    const Text direct_address(stand_in.direct_address());
    const std::string location_line = "Location: " + stand_in.direct_address() + "\r\n";

    // One resolution outside the clock, which also pays for what a process does once (the
    // code-page tables, the compiled prelude); the floor replays its four requests.
    BenchFrontEnd warm_up(share_address);
    resolve_share_link(warm_up, service_origin);
    const std::vector<LoopbackRequest> resolution_requests = stand_in.server().requests();
    if (warm_up.output() != direct_address || resolution_requests.size() != 4) {
        state.SkipWithError("the resolution did not reach the direct address in four exchanges");
        return;
    }
    std::vector<FloorRequest> floor;
    for (size_t i = 0; i < resolution_requests.size(); ++i) {
        floor.push_back(floor_request(resolution_requests[i], origin, i + 1 < 4));
    }
    stand_in.server().clear_requests();
    if (!run_floor(floor, location_line) ||
        !same_requests(stand_in.server().requests(), resolution_requests)) {
        state.SkipWithError("the floor's requests differ from the resolution's");
        return;
    }

    Samples floor_samples;
    Samples resolution_samples;
    std::vector<double> wall_ratios;
    std::vector<double> cpu_ratios;
    bool floor_first = true;
    for (auto _ : state) {
        double wall[2] = {};  // 0 the floor, 1 the resolution
        double cpu[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (turn == 0) == floor_first ? 0 : 1;
            const Clock::time_point wall_start = Clock::now();
            const double cpu_start = thread_cpu_seconds();
            bool reached = false;
            if (which == 0) {
                reached = run_floor(floor, location_line);
            } else {
                BenchFrontEnd front_end(share_address);
                resolve_share_link(front_end, service_origin);
                reached = front_end.output() == direct_address;
            }
            cpu[which] = thread_cpu_seconds() - cpu_start;
            wall[which] = std::chrono::duration<double>(Clock::now() - wall_start).count();
            if (!reached) {
                state.SkipWithError(which == 0 ? "the floor did not reach the redirect"
                                               : "the resolution did not reach the address");
            }
        }
        floor_first = !floor_first;
        floor_samples.wall.push_back(wall[0]);
        floor_samples.cpu.push_back(cpu[0]);
        resolution_samples.wall.push_back(wall[1]);
        resolution_samples.cpu.push_back(cpu[1]);
        wall_ratios.push_back(wall[1] / wall[0]);
        cpu_ratios.push_back(cpu[1] / cpu[0]);
        state.PauseTiming();
        stand_in.server().clear_requests();
        state.ResumeTiming();
    }
    const auto microseconds = [](const std::vector<double>& seconds) {
        return median(seconds) * 1e6;
    };
    state.counters["floor_wall_us"] = microseconds(floor_samples.wall);
    state.counters["floor_cpu_us"] = microseconds(floor_samples.cpu);
    state.counters["resolution_wall_us"] = microseconds(resolution_samples.wall);
    state.counters["resolution_cpu_us"] = microseconds(resolution_samples.cpu);
    state.counters["wall_ratio"] = median(wall_ratios);
    state.counters["cpu_ratio"] = median(cpu_ratios);
}
BENCHMARK(BM_ResolutionAgainstFloor)->Unit(benchmark::kMillisecond)->MinTime(10.0);

}  // namespace

}  // namespace vintrel

BENCHMARK_MAIN();
