// vintrel-serve as the processes an operator runs: a graceful stop on SIGTERM, and two
// instances behind a real nginx with the shipped configuration, where each address meets one
// instance's cache and a killed instance costs nothing but what it had in flight.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServeClient.h"
#include "ServeProcess.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

// Holds the share page of `held` addresses (by their query) until it is opened.
class HeldSharePage {
public:
    explicit HeldSharePage(ServiceStandIn& stand_in) {
        stand_in.set_override(
            [this](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
                if (request.target.find("pwd=held") != std::string::npos) {
                    std::unique_lock lock(mutex_);
                    arrived_ = true;
                    changed_.notify_all();
                    changed_.wait(lock, [this] { return open_; });
                }
                return std::nullopt;
            });
    }
    void wait_for_arrival() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return arrived_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

std::vector<std::string> serve_arguments(const ServiceStandIn& stand_in) {
    return {"--origin", stand_in.origin(), "--allow-private", "--rate", "0"};
}

TEST(ServeProcess, SigtermStopsAcceptingFinishesWhatIsInFlightAndExitsZero) {
    ServiceStandIn stand_in;
    HeldSharePage held(stand_in);
    ServeProcess serve(serve_arguments(stand_in));
    ASSERT_TRUE(serve.running());
    const std::string url =
        serve.origin() + "/resolve?url=" + query_escaped(stand_in.share_address() + "?pwd=held");
    ServeReply in_flight;
    std::thread client([&] { in_flight = serve_get(url); });
    held.wait_for_arrival();

    serve.signal(SIGTERM);
    // Once it stopped accepting, a new client is refused; the held request is still open.
    long refused = 200;
    for (int attempt = 0; attempt < 1000 && refused != 0; ++attempt) {
        refused = serve_get(serve.origin() + "/healthz").status;
    }
    EXPECT_EQ(refused, 0);
    held.open();
    client.join();
    EXPECT_EQ(in_flight.status, 200);
    EXPECT_NE(in_flight.body.find("\"ok\":true"), std::string::npos) << in_flight.body;
    EXPECT_EQ(serve.wait(), 0);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The soft and hard open-file limits of a process, as /proc shows them.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
    std::istringstream limits(read_file("/proc/" + std::to_string(pid) + "/limits"));
    std::string line;
    while (std::getline(limits, line)) {
        if (line.starts_with("Max open files")) {
            std::istringstream fields(line.substr(std::string("Max open files").size()));
            std::pair<std::string, std::string> both;
            fields >> both.first >> both.second;
            return both;
        }
    }
    return {};
}

TEST(ServeProcess, RaisesItsOpenFileLimitAsFarAsTheSystemAllows) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= 512) {
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    }
    // The program starts with a low soft limit, as a shell's default would give it.
    rlimit low = own;
    low.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ServeProcess serve({"--allow-private"});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_TRUE(serve.running());
    const auto [soft, hard] = open_file_limits(serve.pid());
    EXPECT_EQ(soft, hard);
    EXPECT_NE(soft, "512");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// nginx on a free port with the shipped configuration, its upstreams replaced by the test's
// instances; its own prefix, logs and temporary files in a folder of the test.
class Nginx {
public:
    Nginx(uint16_t first, uint16_t second) : folder_(make_folder()) {
        port_ = free_port();
        std::string site = read_file(VINTREL_DEPLOY_DIR "/nginx/vintrel-serve.conf");
        site = replaced(site, "127.0.0.1:8081", "127.0.0.1:" + std::to_string(first));
        site = replaced(site, "127.0.0.1:8082", "127.0.0.1:" + std::to_string(second));
        site = replaced(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(port_) + ";");
        const std::string f = folder_.string();
        std::ofstream(folder_ / "site.conf") << site;
        std::ofstream(folder_ / "nginx.conf")
            << "daemon on;\nworker_processes 1;\npid " << f << "/nginx.pid;\n"
            << "error_log " << f << "/error.log;\n"
            << (::geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 256; }\n"
            << "http {\n  access_log off;\n  client_body_temp_path " << f << "/body;\n"
            << "  proxy_temp_path " << f << "/proxy;\n  fastcgi_temp_path " << f << "/fastcgi;\n"
            << "  uwsgi_temp_path " << f << "/uwsgi;\n  scgi_temp_path " << f << "/scgi;\n"
            << "  include " << f << "/site.conf;\n}\n";
        started_ =
            run_program({program(), "-p", f, "-e", f + "/error.log", "-c", f + "/nginx.conf"}) == 0;
    }
    ~Nginx() {
        if (started_) {
            (void)run_program({program(), "-p", folder_.string(), "-e",
                               folder_.string() + "/error.log", "-c",
                               (folder_ / "nginx.conf").string(), "-s", "stop"});
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static std::string program() {
        for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
            if (::access(path, X_OK) == 0) {
                return path;
            }
        }
        return {};
    }
    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] std::string log() const { return read_file(folder_ / "error.log"); }
    [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    static std::filesystem::path make_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vintrel-nginx-XXXXXX");
        return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }

    std::filesystem::path folder_;
    uint16_t port_ = 0;
    bool started_ = false;
};

int64_t metric(const ServeProcess& serve, const std::string& name) {
    const std::string text = serve_get(serve.origin() + "/metrics").body;
    const size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 2);
}

TEST(ScaleOut, TwoInstancesBehindNginxShareTheWorkAndSurviveALoss) {
    if (Nginx::program().empty()) {
        GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)";
    }
    ServiceStandIn stand_in;
    auto first = std::make_unique<ServeProcess>(serve_arguments(stand_in));
    ServeProcess second(serve_arguments(stand_in));
    ASSERT_TRUE(first->running());
    ASSERT_TRUE(second.running());
    Nginx nginx(first->port(), second.port());
    ASSERT_TRUE(nginx.started()) << nginx.log();

    std::vector<std::string> addresses;
    for (int i = 0; i < 12; ++i) {
        addresses.push_back(stand_in.share_address() + "?pwd=" + std::to_string(i));
    }
    const auto ask_all = [&] {
        for (const std::string& address : addresses) {
            const ServeReply reply =
                serve_get(nginx.origin() + "/resolve?url=" + query_escaped(address));
            EXPECT_EQ(reply.status, 200) << address << "\n" << reply.body;
        }
    };
    ask_all();
    ask_all();
    // Each address was resolved once, by one instance, and found in its cache the second time.
    size_t share_pages = 0;
    for (const LoopbackRequest& request : stand_in.server().requests()) {
        share_pages += request.target.starts_with("/s/") ? 1u : 0u;
    }
    EXPECT_EQ(share_pages, addresses.size());
    const int64_t first_hits = metric(*first, "vintrel_cache_hits_total");
    const int64_t second_hits = metric(second, "vintrel_cache_hits_total");
    EXPECT_EQ(first_hits + second_hits, static_cast<int64_t>(addresses.size()));
    EXPECT_GT(first_hits, 0) << "the hash sent every address to one instance";
    EXPECT_GT(second_hits, 0) << "the hash sent every address to one instance";

    // One instance dies at once: every address is still answered, by the other.
    first->signal(SIGKILL);
    EXPECT_EQ(first->wait(), 128 + SIGKILL);
    first.reset();
    ask_all();
    // Its own addresses came from its cache once more; the dead one's were resolved anew.
    EXPECT_EQ(metric(second, "vintrel_cache_hits_total"), second_hits + second_hits);
}

}  // namespace

}  // namespace vintrel
