// One loopback HTTPS GET through web_request against the same GET made with bare libcurl easy
// calls (a fresh handle and connection each, the same header lines on the wire). The two are
// interleaved in one loop, alternating which goes first, so that load on the machine falls on
// both alike; the counters give each one's mean time and their ratio.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>

#include "LoopbackServer.h"
#include "vintrel/http/WebRequest.h"

namespace vintrel {

namespace {

using Clock = std::chrono::steady_clock;

// A page of about the size the service's share page has.
LoopbackReply page_reply(const LoopbackRequest&) {
    LoopbackReply reply;
    reply.header_lines = {"Content-Type: text/html; charset=utf-8"};
    reply.body = "<html><body>" + std::string(8 * 1024, 'p') + "</body></html>";
    return reply;
}

size_t collect(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

// What web_request puts on the wire for an empty header text, made with libcurl directly.
std::string bare_curl_get(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const std::string& line :
         {std::string("Accept: */*"), "Referer: " + url, std::string("Accept-Language: zh-cn"),
          std::string("User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"),
          std::string("Content-Type: application/x-www-form-urlencoded")}) {
        headers = curl_slist_append(headers, line.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return body;
}

void BM_WebRequestAgainstBareCurl(benchmark::State& state) {
    LoopbackServer server(&page_reply);
    if (!server.running()) {
        state.SkipWithError("the loopback server did not start");
        return;
    }
    const std::string url = server.origin() + "/share/abc";
    const Text url_text(url);
    const size_t expected = page_reply({}).body.size();

    Clock::duration through_web_request{};
    Clock::duration through_bare_curl{};
    bool web_request_first = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const Clock::time_point started = Clock::now();
            if ((turn == 0) == web_request_first) {
                int32_t status = 0;
                const Bytes body = web_request(url_text, {.status_code = &status});
                through_web_request += Clock::now() - started;
                if (status != 200 || body.size() != static_cast<int64_t>(expected)) {
                    state.SkipWithError("web_request did not get the page");
                }
            } else {
                const std::string body = bare_curl_get(url);
                through_bare_curl += Clock::now() - started;
                if (body.size() != expected) {
                    state.SkipWithError("libcurl did not get the page");
                }
            }
        }
        web_request_first = !web_request_first;
    }
    const double iterations = static_cast<double>(state.iterations());
    const auto mean_us = [&](Clock::duration total) {
        return std::chrono::duration<double, std::micro>(total).count() / iterations;
    };
    state.counters["web_request_us"] = mean_us(through_web_request);
    state.counters["bare_curl_us"] = mean_us(through_bare_curl);
    state.counters["ratio"] = std::chrono::duration<double>(through_web_request).count() /
                              std::chrono::duration<double>(through_bare_curl).count();
}
BENCHMARK(BM_WebRequestAgainstBareCurl)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

}  // namespace vintrel

BENCHMARK_MAIN();
