// Resolutions where users are: the stand-in of the service behind delay proxies that give each
// of its hosts a 50 ms round trip (tools/delay_proxy), figures in round trips (RTT). The
// service, the share host and the file server are three hosts of their own (127.0.0.2, .3 and
// .4, all proxied to the one stand-in).
//
// Each row beside its baseline: the same four exchanges made with bare libcurl, each on a fresh
// handle and so a fresh connection and TLS handshake, as every exchange was before connections
// were kept.
//   cold/service_host, cold/other_host   one resolution with nothing kept, the share page on
//                                        the service host or on the share host
//   batch                                64 addresses one after the other, share pages on the
//                                        share host, per address (the first one cold)
//   jobs8                                64 addresses with vintrel-resolve --jobs 8 (a new
//                                        process), per address; the baseline runs 8 threads
//   head_start                           the window's press 1 s after the paste, with no
//                                        configured origin, nothing kept: with the head start
//                                        that the pasted address opens, against none
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchFrontEnd.h"
#include "DelayProxy.h"
#include "ServiceStandIn.h"
#include "vintrel/http/KeptConnections.h"
#include "vintrel/resolver/HeadStart.h"
#include "vintrel/resolver/ShareLinkResolver.h"
#include "vintrel/text/CodePage.h"

extern char** environ;

namespace vintrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds round_trip{50};
constexpr int batch_addresses = 64;
// Without kept connections every address costs the same, so fewer measure it as well.
constexpr int baseline_batch_addresses = 8;
constexpr int jobs = 8;
constexpr int jobs_addresses = 64;

// The stand-in and its three proxied hosts, made once for the program.
struct Link {
    ServiceStandIn stand_in;
    DelayProxy service{"127.0.0.2", stand_in.server().port(), round_trip};
    DelayProxy share_host{"127.0.0.3", stand_in.server().port(), round_trip};
    DelayProxy file_server{"127.0.0.4", stand_in.server().port(), round_trip};

    Link() { stand_in.set_file_origin(origin(file_server)); }

    [[nodiscard]] bool running() const {
        return stand_in.running() && service.running() && share_host.running() &&
               file_server.running();
    }
    static std::string origin(const DelayProxy& proxy) { return "https://" + proxy.authority(); }
    [[nodiscard]] std::string share_address(bool other_host) const {
        return origin(other_host ? share_host : service) + "/s/vintrel-sample";
    }
    [[nodiscard]] std::string direct_address() const { return stand_in.direct_address(); }
};

Link& link() {
    static Link the_link;
    return the_link;
}

// Against the service's origin as configured, or, with `configured` false, the share page's.
bool resolve(const std::string& address, bool configured = true) {
    BenchFrontEnd front_end{Text(address)};
    resolve_share_link(front_end, configured ? Text(Link::origin(link().service)) : Text());
    return text_to_utf8(front_end.output()) == link().direct_address();
}

double in_round_trips(Clock::duration elapsed, int addresses) {
    return std::chrono::duration<double>(elapsed).count() /
           std::chrono::duration<double>(round_trip).count() / addresses;
}

// The baseline: the four exchanges with bare libcurl, each on a fresh handle.
struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}
size_t collect(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

bool bare_exchange(const std::string& url, const std::vector<std::string>& lines,
                   const std::string* form, bool follow, std::string* header_block) {
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    curl_slist* list = nullptr;
    for (const std::string& line : lines)
        list = curl_slist_append(list, line.c_str());
    for (const char* own : {"Accept:", "Expect:", "Content-Type:"})
        list = curl_slist_append(list, own);
    std::unique_ptr<curl_slist, ListFree> headers(list);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    if (header_block) {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &collect);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, header_block);
    }
    if (form) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(form->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form->data());
    }
    return curl_easy_perform(handle) == CURLE_OK;
}

bool bare_resolution(bool other_host) {
    const std::string service = Link::origin(link().service);
    const std::string file_server = Link::origin(link().file_server);
    const std::string share = link().share_address(other_host);
    const std::string frame = service + "/fn?vintrel-sample-frame";
    const std::string file = file_server + "/file/?vt=sample-token";
    const std::string chrome =
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/55.0.2883.87 Safari/537.36";
    const std::string msie = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
    const std::string accept = "Accept: */*";
    const std::string language = "Accept-Language: zh-cn";
    const std::string form_type = "Content-Type: application/x-www-form-urlencoded";
    const std::string form = ServiceStandIn::expected_form();
    std::string final_headers;
    return bare_exchange(share, {chrome, accept, "Referer: " + share, language, form_type}, nullptr,
                         true, nullptr) &&
           bare_exchange(frame, {chrome, accept, "Referer: " + frame, language, form_type}, nullptr,
                         true, nullptr) &&
           bare_exchange(service + "/ajaxm.php",
                         {"Referer: " + frame, accept, language, msie, form_type}, &form, true,
                         nullptr) &&
           bare_exchange(file, {accept, "Referer: " + file, language, msie, form_type}, nullptr,
                         false, &final_headers) &&
           final_headers.find("Location: " + link().direct_address()) != std::string::npos;
}

bool ready(benchmark::State& state) {
    if (!link().running()) {
        state.SkipWithError("the stand-in or a proxy did not start");
        return false;
    }
    // What a process does once (code-page tables, the compiled prelude) is paid here.
    static const bool warmed = resolve(link().share_address(false));
    if (!warmed) {
        state.SkipWithError("the resolution did not reach the direct address");
        return false;
    }
    return true;
}

// One resolution per iteration with nothing kept, each after `prepare` (not timed, and what it
// returns kept until the resolution has ended); the mean over the iterations in RTT.
template <typename Prepare, typename Resolution>
void time_cold_resolutions(benchmark::State& state, Prepare prepare, Resolution resolution) {
    Clock::duration total{};
    int resolutions = 0;
    for (auto _ : state) {
        close_kept_connections();
        [[maybe_unused]] const auto prepared = prepare();
        const Clock::time_point start = Clock::now();
        const bool reached = resolution();
        const Clock::duration elapsed = Clock::now() - start;
        total += elapsed;
        ++resolutions;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        if (!reached)
            state.SkipWithError("no direct address");
    }
    state.counters["rtt"] = in_round_trips(total, std::max(resolutions, 1));
}

void BM_Cold(benchmark::State& state) {
    const bool other_host = state.range(0) == 1;
    const bool baseline = state.range(1) == 1;
    if (!ready(state))
        return;
    time_cold_resolutions(
        state, [] { return 0; },
        [&] {
            return baseline ? bare_resolution(other_host)
                            : resolve(link().share_address(other_host));
        });
}
BENCHMARK(BM_Cold)
    ->ArgNames({"other_host", "baseline"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_Batch(benchmark::State& state) {
    const bool baseline = state.range(0) == 1;
    const int addresses = baseline ? baseline_batch_addresses : batch_addresses;
    if (!ready(state))
        return;
    for (auto _ : state) {
        close_kept_connections();
        bool reached = true;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < addresses; ++i) {
            reached &= baseline ? bare_resolution(true) : resolve(link().share_address(true));
        }
        const Clock::duration elapsed = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        state.counters["rtt_per_address"] = in_round_trips(elapsed, addresses);
        if (!reached)
            state.SkipWithError("no direct address");
    }
}
BENCHMARK(BM_Batch)
    ->ArgName("baseline")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// vintrel-resolve --jobs 8 over the addresses, in a process of its own; true when it reported
// every one resolved.
bool run_program_with_jobs() {
    std::vector<std::string> command = {VINTREL_RESOLVE_PROGRAM, "--origin",
                                        Link::origin(link().service), "--jobs",
                                        std::to_string(jobs)};
    for (int i = 0; i < jobs_addresses; ++i)
        command.push_back(link().share_address(true));
    std::vector<char*> argv;
    for (std::string& part : command)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool bare_jobs() {
    std::vector<std::thread> workers;
    std::vector<char> reached(jobs, 1);
    for (int w = 0; w < jobs; ++w) {
        workers.emplace_back([&reached, w] {
            for (int i = w; i < jobs_addresses; i += jobs) {
                if (!bare_resolution(true))
                    reached[static_cast<size_t>(w)] = 0;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    return std::all_of(reached.begin(), reached.end(), [](char r) { return r == 1; });
}

void BM_Jobs8(benchmark::State& state) {
    const bool baseline = state.range(0) == 1;
    if (!ready(state))
        return;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool reached = baseline ? bare_jobs() : run_program_with_jobs();
        const Clock::duration elapsed = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        state.counters["rtt_per_address"] = in_round_trips(elapsed, jobs_addresses);
        if (!reached)
            state.SkipWithError("not every address resolved");
    }
}
BENCHMARK(BM_Jobs8)
    ->ArgName("baseline")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The window's way: the address is pasted, and the press comes a second later.
void BM_HeadStart(benchmark::State& state) {
    const bool head_start = state.range(0) == 1;
    constexpr std::chrono::seconds paste_to_press{1};
    if (!ready(state))
        return;
    const std::string address = link().share_address(false);
    time_cold_resolutions(
        state,
        [&] {
            HeadStart pasted;
            if (head_start)
                pasted.follow(address);
            std::this_thread::sleep_for(paste_to_press);
            return pasted;
        },
        [&] { return resolve(address, false); });
}
BENCHMARK(BM_HeadStart)
    ->ArgName("head_start")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace vintrel

BENCHMARK_MAIN();
