// The service's parts on their own: its options, client addresses and their keys, the rate
// limiter with a clock the test sets, and the cache with resolutions the test holds and
// releases, so single flight and the in-flight limit are seen without any timing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "NetworkAddress.h"
#include "RateLimiter.h"
#include "ResolutionCache.h"
#include "ServeOptions.h"
#include "ServiceAnswer.h"

namespace vintrel {

namespace {

// Thin wrapper so the tests can pass a braced list of string_views to parse_serve_options.
ServeParse parse(std::vector<std::string_view> arguments) {
    return parse_serve_options(arguments);
}

TEST(ServeOptions, ReadsEveryOptionAndRefusesWhatCannotWork) {
    // Every option at once, mixing "--name value" with "--name=value". The origin's trailing slash
    // is expected to be dropped, and the two --trust-proxy values, one network and one single
    // address, both accumulate.
    const ServeParse good = parse({"--listen",
                                   "[::1]:0",
                                   "--origin=https://pan.example/",
                                   "--allow-private",
                                   "--rate",
                                   "0",
                                   "--cache-seconds",
                                   "60",
                                   "--max-inflight",
                                   "4",
                                   "--timeout",
                                   "5",
                                   "--proxy",
                                   "http://proxy:3128",
                                   "--trust-proxy",
                                   "10.0.0.0/8",
                                   "--trust-proxy",
                                   "::1",
                                   "--max-connections",
                                   "100",
                                   "--client-timeout",
                                   "3"});
    ASSERT_TRUE(good.ok()) << good.usage_error;
    const ServeOptions& options = good.options;
    EXPECT_TRUE(options.listen_address.v6);
    EXPECT_EQ(options.origin, "https://pan.example");
    EXPECT_TRUE(options.allow_private);
    EXPECT_EQ(options.rate, 0);
    EXPECT_EQ(options.cache_seconds, 60);
    EXPECT_EQ(options.max_inflight, 4);
    EXPECT_EQ(options.timeout_seconds, 5);
    EXPECT_EQ(options.proxy, "http://proxy:3128");
    EXPECT_EQ(options.trusted_proxies.size(), 2u);
    EXPECT_EQ(options.max_connections, 100);
    EXPECT_EQ(options.client_seconds, 3);

    // With no arguments, parsing still succeeds, and these are the values an operator gets by
    // leaving the options out.
    const ServeParse defaults = parse({});
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults.options.listen, "127.0.0.1:8080");
    EXPECT_EQ(defaults.options.rate, 10);
    EXPECT_EQ(defaults.options.cache_seconds, 300);
    EXPECT_FALSE(defaults.options.allow_private);

    struct Row {
        std::vector<std::string_view> arguments;
        std::string error;
    };
    // Each row is one invalid invocation and the exact usage_error text it must produce, so any
    // change to a message's wording has to be made here too. Ranges are checked at their ends: -1
    // under a floor of 0, 0 under a floor of 1, port 65536 past 16 bits, prefix /33 past IPv4's 32
    // bits. "--timeout" with no value at all gets the range message.
    const std::vector<Row> refused = {
        {{"--listen", "8080"},
         "option '--listen' needs ADDRESS:PORT, such as 127.0.0.1:8080 or "
         "[::1]:8080: not '8080'"},
        {{"--listen", "localhost:80"},
         "option '--listen' needs ADDRESS:PORT, such as "
         "127.0.0.1:8080 or [::1]:8080: not 'localhost:80'"},
        {{"--listen", "127.0.0.1:65536"},
         "option '--listen' needs ADDRESS:PORT, such as "
         "127.0.0.1:8080 or [::1]:8080: not '127.0.0.1:65536'"},
        {{"--rate", "-1"}, "option '--rate' needs a whole number from 0 to 1000000"},
        {{"--max-inflight", "0"}, "option '--max-inflight' needs a whole number from 1 to 10000"},
        {{"--timeout"}, "option '--timeout' needs a whole number from 1 to 2147483"},
        {{"--origin", "https://pan.example/s/x"},
         "option '--origin' needs an http or https scheme and a host, with no path: not "
         "'https://pan.example/s/x'"},
        {{"--origin", "ftp://pan.example"},
         "option '--origin' needs an http or https scheme and a host, with no path: not "
         "'ftp://pan.example'"},
        {{"--trust-proxy", "10.0.0.0/33"},
         "option '--trust-proxy' needs an IP address or a network such as 10.0.0.0/8: not "
         "'10.0.0.0/33'"},
        {{"--bogus"}, "unknown option '--bogus'"},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(parse(row.arguments).usage_error, row.error);
    }
}

// On text that fails to parse, this records a test failure and hands back a default IpAddress, so
// the calling expectation still runs.
IpAddress ip(std::string_view text) {
    const std::optional<IpAddress> address = IpAddress::parse(text);
    EXPECT_TRUE(address) << text;
    return address.value_or(IpAddress{});
}

TEST(ClientAddress, KeysIpv4ByAddressAndIpv6ByItsSlash56) {
    // Plain IPv4 is its own key, and an IPv4-mapped IPv6 address gets the same key as the IPv4
    // address it carries.
    EXPECT_EQ(client_key(ip("203.0.113.7")), "203.0.113.7");
    EXPECT_EQ(client_key(ip("::ffff:203.0.113.7")), "203.0.113.7");
    // A /56 keeps the first three groups and the top byte of the fourth: bb11 and bbff both become
    // bb00. Because bc00 differs inside the prefix, that address gets a key of its own.
    EXPECT_EQ(client_key(ip("2001:db8:aa:bb11::1")), "2001:db8:aa:bb00::/56");
    EXPECT_EQ(client_key(ip("2001:db8:aa:bbff:1:2:3:4")), "2001:db8:aa:bb00::/56");
    EXPECT_NE(client_key(ip("2001:db8:aa:bc00::1")), client_key(ip("2001:db8:aa:bb00::1")));
}

TEST(ClientAddress, ForwardedForCountsOnlyFromTrustedProxies) {
    const std::vector<AddressRange> trusted = {*AddressRange::parse("10.0.0.0/8"),
                                               *AddressRange::parse("::1")};
    struct Row {
        std::string peer;
        std::string forwarded_for;
        std::string client;
    };
    const std::vector<Row> rows = {
        {"198.51.100.9", "203.0.113.1", "198.51.100.9"},  // not a proxy: the header is a claim
        {"10.1.1.1", "203.0.113.1", "203.0.113.1"},
        {"::1", "203.0.113.1", "203.0.113.1"},
        // A client cannot put a name of its choice in front: the rightmost untrusted hop counts.
        {"10.1.1.1", "1.2.3.4, 203.0.113.1, 10.2.2.2", "203.0.113.1"},
        {"10.1.1.1", "", "10.1.1.1"},
        {"10.1.1.1", "garbage", "10.1.1.1"},
        {"10.1.1.1", "2001:db8::5", "2001:db8::5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.peer + " / " + row.forwarded_for);
        EXPECT_EQ(client_of(ip(row.peer), row.forwarded_for, trusted).text(), row.client);
    }
}

TEST(RateLimiter, AdmitsTheRateAndSaysWhenToComeBack) {
    RateLimiter limiter(2, 2);
    // A default time point is the fixed clock, so every admission below depends only on the times
    // passed in.
    const RateLimiter::Clock::time_point start{};
    int32_t retry = 0;
    // At one instant "a" gets two admissions; the third is refused and retry is set to 1 second.
    EXPECT_TRUE(limiter.admit("a", start, retry));
    EXPECT_TRUE(limiter.admit("a", start, retry));
    EXPECT_FALSE(limiter.admit("a", start, retry));
    EXPECT_EQ(retry, 1);
    EXPECT_TRUE(limiter.admit("b", start, retry));  // another client has its own bucket
    // The table is full of active clients: a newcomer waits like one over its rate.
    EXPECT_FALSE(limiter.admit("c", start, retry));
    // Half a second later one more request of "a" is due, and after a full second "b" is
    // forgotten, which makes room for "c".
    EXPECT_TRUE(limiter.admit("a", start + std::chrono::milliseconds(500), retry));
    // Half a second refills exactly one admission, spent by the line above, so the next one at
    // that same instant is refused.
    EXPECT_FALSE(limiter.admit("a", start + std::chrono::milliseconds(500), retry));
    // At two seconds "b" has been idle long enough to be dropped from the table, and that is what
    // lets "c" in.
    EXPECT_TRUE(limiter.admit("c", start + std::chrono::seconds(2), retry));

    // A rate of 0 sets no limit: a thousand requests at one instant all pass.
    RateLimiter unlimited(0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(unlimited.admit("a", start, retry));
    }
}

// Resolutions that wait until the test lets them end.
class HeldResolutions {
public:
    // Each call records its address, wakes wait_for_started, then blocks until release(). Because
    // released_ never goes back to false, every call after release returns at once. An address
    // containing "fail" ends in a timed-out endpoint failure. Any other address resolves to one
    // numbered by how many resolutions had started by then, so "/1" shows the first resolution
    // produced it.
    ResolutionCache::Resolve resolve() {
        return [this](const std::string& address) {
            std::unique_lock lock(mutex_);
            started_.push_back(address);
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            if (address.find("fail") != std::string::npos) {
                return ResolutionOutcome(ResolutionFailure{.step = ResolutionStep::endpoint,
                                                           .cause = FailureCause::timed_out,
                                                           .status = 0});
            }
            return ResolutionOutcome::resolved_to("https://files.example/" +
                                                  std::to_string(started_.size()));
        };
    }
    // Blocks until at least count resolutions have begun, which shows the workers really run
    // without any sleep.
    void wait_for_started(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_.size() >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    size_t started() {
        std::lock_guard lock(mutex_);
        return started_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    bool released_ = false;
};

TEST(ResolutionCache, OneResolutionServesEveryoneWhoAskedAndTheNextFromTheCache) {
    HeldResolutions held;
    // Resolutions are held, so all three requests below arrive while the first one is in flight.
    ResolutionCache cache(held.resolve(),
                          {.cache_seconds = 300, .max_inflight = 2, .max_bytes = 1 << 20});
    std::atomic<int> answered = 0;
    std::vector<std::string> answers(3);
    std::optional<ResolutionOutcome> cached;
    const auto waiter = [&](int slot) {
        return [&, slot](const ResolutionOutcome& outcome) {
            answers[static_cast<size_t>(slot)] = outcome.direct_address();
            ++answered;
        };
    };
    // The first request for an address starts a resolution. The same address, while that
    // resolution runs, joins it instead of starting another.
    EXPECT_EQ(cache.request("https://share/a", waiter(0), cached),
              ResolutionCache::Admission::started);
    EXPECT_EQ(cache.request("https://share/a", waiter(1), cached),
              ResolutionCache::Admission::joined);
    EXPECT_EQ(cache.request("https://share/a", waiter(2), cached),
              ResolutionCache::Admission::joined);
    held.wait_for_started(1);
    EXPECT_EQ(cache.in_flight(), 1);
    held.release();
    // All three waiters are called with the one result. The fourth request is then a hit that
    // fills cached instead of calling its waiter, and started() still being 1 shows nothing was
    // resolved twice.
    cache.wait_until_idle();
    EXPECT_EQ(answered, 3);
    EXPECT_EQ(answers, std::vector<std::string>(3, "https://files.example/1"));
    EXPECT_EQ(cache.request("https://share/a", waiter(0), cached), ResolutionCache::Admission::hit);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->direct_address(), "https://files.example/1");
    EXPECT_EQ(held.started(), 1u);
}

TEST(ResolutionCache, TheInFlightLimitHoldsBackNewResolutionsButNotHitsOrJoiners) {
    HeldResolutions held;
    ResolutionCache cache(held.resolve(),
                          {.cache_seconds = 300, .max_inflight = 2, .max_bytes = 1 << 20});
    std::optional<ResolutionOutcome> cached;
    const ResolutionCache::Waiter ignore = [](const ResolutionOutcome&) {};
    EXPECT_EQ(cache.request("https://share/a", ignore, cached),
              ResolutionCache::Admission::started);
    EXPECT_EQ(cache.request("https://share/b", ignore, cached),
              ResolutionCache::Admission::started);
    // With two in flight and max_inflight 2, a new address is turned away as busy. A repeat of "a"
    // still joins, since joining adds no resolution.
    EXPECT_EQ(cache.request("https://share/c", ignore, cached), ResolutionCache::Admission::busy);
    EXPECT_EQ(cache.request("https://share/a", ignore, cached), ResolutionCache::Admission::joined);
    // If the two resolutions shared one worker, the second would never start while the first is
    // held, and this wait would not return.
    held.wait_for_started(2);  // both run at once, each on a worker of its own
    held.release();
    cache.wait_until_idle();
    // Once the in-flight resolutions end, "c" fits under the limit.
    EXPECT_EQ(cache.request("https://share/c", ignore, cached),
              ResolutionCache::Admission::started);
    cache.wait_until_idle();
}

TEST(ResolutionCache, FailuresAreHandedOnButNotKept) {
    HeldResolutions held;
    // Released before use, so each resolution here ends as soon as it starts.
    held.release();
    ResolutionCache cache(held.resolve(),
                          {.cache_seconds = 300, .max_inflight = 4, .max_bytes = 1 << 20});
    std::optional<ResolutionOutcome> cached;
    std::string reason;
    const ResolutionCache::Waiter note = [&](const ResolutionOutcome& outcome) {
        reason = outcome.failure() ? cause_text(*outcome.failure()) : "resolved";
    };
    EXPECT_EQ(cache.request("https://share/fail", note, cached),
              ResolutionCache::Admission::started);
    cache.wait_until_idle();
    EXPECT_EQ(reason, "timed out");
    // The failure was handed to the waiter but not stored, so the same address starts a second
    // resolution, as the count of 2 confirms.
    EXPECT_EQ(cache.request("https://share/fail", note, cached),
              ResolutionCache::Admission::started);
    cache.wait_until_idle();
    EXPECT_EQ(held.started(), 2u);

    // Nothing is kept with no cache time either.
    ResolutionCache uncached(held.resolve(),
                             {.cache_seconds = 0, .max_inflight = 4, .max_bytes = 1 << 20});
    EXPECT_EQ(uncached.request("https://share/a", note, cached),
              ResolutionCache::Admission::started);
    uncached.wait_until_idle();
    // With cache_seconds 0 even a success is not kept, so the repeat starts a new resolution.
    EXPECT_EQ(uncached.request("https://share/a", note, cached),
              ResolutionCache::Admission::started);
    uncached.wait_until_idle();
}

TEST(ResolutionCache, AFullCacheKeepsWhatItHasAndNothingNew) {
    HeldResolutions held;
    held.release();
    // Room for one entry of these sizes, not two.
    ResolutionCache cache(held.resolve(),
                          {.cache_seconds = 300, .max_inflight = 4, .max_bytes = 400});
    std::optional<ResolutionOutcome> cached;
    const ResolutionCache::Waiter ignore = [](const ResolutionOutcome&) {};
    // "b" comes after "a" has taken up the 400 bytes, so "b" is answered but not stored. "a" stays
    // a hit and "b" must be resolved anew, because nothing is evicted to make room.
    for (const std::string address : {"https://share/a", "https://share/b"}) {
        EXPECT_EQ(cache.request(address, ignore, cached), ResolutionCache::Admission::started);
        cache.wait_until_idle();
    }
    EXPECT_EQ(cache.request("https://share/a", ignore, cached), ResolutionCache::Admission::hit);
    EXPECT_EQ(cache.request("https://share/b", ignore, cached),
              ResolutionCache::Admission::started);
    cache.wait_until_idle();
}

TEST(ServiceAnswer, StatusAndBodyFollowTheOutcome) {
    ResolutionOutcome resolved = ResolutionOutcome::resolved_to("https://files.example/f?sign=1");
    // The JSON form carries the share address, ok, the direct address and the milliseconds passed
    // in, and ends with a newline.
    const ServiceAnswer ok = resolution_answer("https://share/a", resolved, 12, AnswerForm::json);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body,
              "{\"address\":\"https://share/a\",\"ok\":true,\"direct_address\":"
              "\"https://files.example/f?sign=1\",\"ms\":12}\n");
    // The redirect form answers 302, with Location set to the direct address.
    const ServiceAnswer redirect =
        resolution_answer("https://share/a", resolved, 12, AnswerForm::redirect);
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.location, "https://files.example/f?sign=1");

    resolved = ResolutionOutcome::resolved_to("/relative/f");
    // A direct address with no scheme or host is not used as a redirect target, and the answer is
    // 502 instead of 302.
    EXPECT_EQ(resolution_answer("https://share/a", resolved, 1, AnswerForm::redirect).status, 502);

    struct Row {
        FailureCause cause;
        int status;
    };
    // Each failure cause maps to one status, whatever the form: a refused address gives 403, a
    // timeout 504, and the other two here 502. Neither form sets Location on failure, and the body
    // names the step and the cause_text.
    for (const Row& row : std::vector<Row>{{FailureCause::refused_address, 403},
                                           {FailureCause::timed_out, 504},
                                           {FailureCause::cannot_connect, 502},
                                           {FailureCause::no_download_frame, 502}}) {
        const ResolutionOutcome failed(
            ResolutionFailure{.step = ResolutionStep::share_page, .cause = row.cause, .status = 0});
        for (const AnswerForm form : {AnswerForm::json, AnswerForm::redirect}) {
            const ServiceAnswer answer = resolution_answer("https://share/a", failed, 3, form);
            EXPECT_EQ(answer.status, row.status);
            EXPECT_TRUE(answer.location.empty());
            EXPECT_EQ(answer.body,
                      "{\"address\":\"https://share/a\",\"ok\":false,\"step\":"
                      "\"share page\",\"reason\":\"" +
                          cause_text(*failed.failure()) + "\",\"ms\":3}\n");
        }
    }
}

}  // namespace

}  // namespace vintrel
