// vintrel-serve under load, as a process of its own, in front of the stand-in behind delay
// proxies that give each of its hosts a 50 ms round trip (RTT); the clients talk to the service
// on loopback directly.
//   distinct        50 clients at once, each asking an address nobody asked before (connections
//                   to the hosts already kept from a first round): the median request in RTT,
//                   and the throughput beside what 50 parallel 4-RTT resolutions allow
//   cache_hit       one client asking a cached address over and over on a kept connection: the
//                   99th percentile in milliseconds
//   idle_memory     the service's resident memory per idle client connection, 2,000 of them
//   parked_threads  for the choice of the concurrency model: resident memory per thread parked
//                   in a blocking read, as a thread per connection would cost
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DelayProxy.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds round_trip{50};
constexpr int clients = 50;
constexpr int rounds = 4;
constexpr int cache_hits = 2000;
constexpr int idle_connections = 2000;

// The stand-in, its three proxied hosts and the service in front of them, made once.
struct Stage {
    ServiceStandIn stand_in;
    DelayProxy service_host{"127.0.0.2", stand_in.server().port(), round_trip};
    DelayProxy share_host{"127.0.0.3", stand_in.server().port(), round_trip};
    DelayProxy file_server{"127.0.0.4", stand_in.server().port(), round_trip};
    pid_t pid = -1;
    uint16_t port = 0;

    Stage() {
        stand_in.set_file_origin("https://" + file_server.authority());
        start_service();
    }
    ~Stage() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    void start_service() {
        std::vector<std::string> command = {VINTREL_SERVE_PROGRAM,
                                            "--listen",
                                            "127.0.0.1:0",
                                            "--origin",
                                            "https://" + service_host.authority(),
                                            "--allow-private",
                                            "--rate",
                                            "0",
                                            "--max-inflight",
                                            "64",
                                            "--client-timeout",
                                            "120"};
        std::vector<char*> argv;
        for (std::string& part : command) {
            argv.push_back(part.data());
        }
        argv.push_back(nullptr);
        int output[2];
        if (::pipe(output) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            std::_Exit(127);
        }
        ::close(output[1]);
        std::string line;
        char byte = 0;
        while (::read(output[0], &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        ::close(output[0]);
        const size_t colon = line.rfind(':');
        if (colon != std::string::npos) {
            port = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
        }
    }

    [[nodiscard]] bool running() const { return port != 0 && stand_in.running(); }
    [[nodiscard]] std::string resolve_url(const std::string& query) const {
        // The share page on a host of its own, a query making each address a new one.
        return "http://127.0.0.1:" + std::to_string(port) + "/resolve?url=https%3A%2F%2F" +
               share_host.authority() + "%2Fs%2Fvintrel-sample%3Fpwd%3D" + query;
    }
    // VmRSS of the service, in bytes.
    [[nodiscard]] int64_t resident_bytes() const { return resident_of(std::to_string(pid)); }

    static int64_t resident_of(const std::string& process) {
        std::ifstream status("/proc/" + process + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmRSS:") {
                int64_t kib = 0;
                status >> kib;
                return kib * 1024;
            }
        }
        return 0;
    }
};

Stage& stage() {
    static Stage the_stage;
    return the_stage;
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// One GET on the handle; true for a 200.
bool get(CURL* curl, const std::string& url) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    long status = 0;
    return curl_easy_perform(curl) == CURLE_OK &&
           curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}

double in_round_trips(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count() /
           std::chrono::duration<double>(round_trip).count();
}

template <typename Value>
Value percentile(std::vector<Value> values, double share) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

bool ready(benchmark::State& state) {
    if (!stage().running()) {
        state.SkipWithError("the stand-in, a proxy or vintrel-serve did not start");
        return false;
    }
    return true;
}

// One round: every client asks its own new address at the same moment.
bool distinct_round(int round, std::vector<Clock::duration>& latencies, Clock::duration& wall) {
    std::vector<std::thread> threads;
    std::vector<Clock::duration> mine(clients);
    std::vector<char> resolved(clients, 0);
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
            const Clock::time_point asked = Clock::now();
            resolved[static_cast<size_t>(c)] =
                get(curl.get(),
                    stage().resolve_url(std::to_string(round) + "-" + std::to_string(c)))
                    ? 1
                    : 0;
            mine[static_cast<size_t>(c)] = Clock::now() - asked;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    wall = Clock::now() - start;
    latencies.insert(latencies.end(), mine.begin(), mine.end());
    return std::all_of(resolved.begin(), resolved.end(), [](char r) { return r == 1; });
}

void BM_Distinct(benchmark::State& state) {
    if (!ready(state)) {
        return;
    }
    static int round = 0;
    std::vector<Clock::duration> latencies;
    Clock::duration wall{};
    // The first round opens the connections to the three hosts; the measured ones find them.
    if (!distinct_round(round++, latencies, wall)) {
        state.SkipWithError("a warm-up resolution failed");
        return;
    }
    latencies.clear();
    Clock::duration total_wall{};
    bool all = true;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            all &= distinct_round(round++, latencies, wall);
            total_wall += wall;
        }
        state.SetIterationTime(std::chrono::duration<double>(total_wall).count());
    }
    if (!all) {
        state.SkipWithError("not every address resolved");
    }
    const double seconds = std::chrono::duration<double>(total_wall).count();
    const double throughput = clients * rounds / seconds;
    const double allowed = clients / (4 * std::chrono::duration<double>(round_trip).count());
    state.counters["median_rtt"] = in_round_trips(percentile(latencies, 0.5));
    state.counters["p90_rtt"] = in_round_trips(percentile(latencies, 0.9));
    state.counters["per_second"] = throughput;
    state.counters["of_allowed"] = throughput / allowed;
}
BENCHMARK(BM_Distinct)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CacheHit(benchmark::State& state) {
    if (!ready(state)) {
        return;
    }
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    const std::string url = stage().resolve_url("cached");
    if (!get(curl.get(), url)) {
        state.SkipWithError("the address did not resolve");
        return;
    }
    std::vector<double> milliseconds;
    for (auto _ : state) {
        for (int i = 0; i < cache_hits; ++i) {
            const Clock::time_point start = Clock::now();
            const bool hit = get(curl.get(), url);
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!hit) {
                state.SkipWithError("a cache hit failed");
                return;
            }
        }
    }
    state.counters["p50_ms"] = percentile(milliseconds, 0.5);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
}
BENCHMARK(BM_CacheHit)->Iterations(1)->Unit(benchmark::kMillisecond);

void raise_own_file_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void BM_IdleMemory(benchmark::State& state) {
    if (!ready(state)) {
        return;
    }
    raise_own_file_limit();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let earlier ones close
        const int64_t before = stage().resident_bytes();
        std::vector<int> sockets;
        for (int i = 0; i < idle_connections; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(stage().port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                state.SkipWithError("could not open the idle connections");
                break;
            }
            sockets.push_back(fd);
        }
        // The service has taken them all once /healthz, behind them, is answered.
        std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
        const bool healthy =
            get(curl.get(), "http://127.0.0.1:" + std::to_string(stage().port) + "/healthz");
        const int64_t after = stage().resident_bytes();
        for (const int fd : sockets) {
            ::close(fd);
        }
        if (!healthy) {
            state.SkipWithError("/healthz did not answer next to the idle connections");
        }
        state.counters["bytes_per_connection"] =
            static_cast<double>(after - before) / idle_connections;
        state.counters["service_rss_mib"] = static_cast<double>(after) / (1 << 20);
    }
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ParkedThreads(benchmark::State& state) {
    for (auto _ : state) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            state.SkipWithError("no socket pair");
            return;
        }
        const int64_t before = Stage::resident_of("self");
        std::vector<std::thread> threads;
        for (int i = 0; i < idle_connections; ++i) {
            threads.emplace_back([fd = pair[0]] {
                char byte = 0;
                (void)::recv(fd, &byte, 1, 0);  // parked, as a thread per idle client would be
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int64_t after = Stage::resident_of("self");
        ::shutdown(pair[0], SHUT_RDWR);
        for (std::thread& thread : threads) {
            thread.join();
        }
        ::close(pair[0]);
        ::close(pair[1]);
        state.counters["bytes_per_thread"] = static_cast<double>(after - before) / idle_connections;
    }
}
BENCHMARK(BM_ParkedThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace vintrel

BENCHMARK_MAIN();
