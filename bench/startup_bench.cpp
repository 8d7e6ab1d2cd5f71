// Start-up as a person meets it, each sample a new process: from starting the window program
// until its window is shown (offscreen), and from starting `vintrel-resolve --help` until it
// has returned. The window sample runs this program again in a child role that starts the
// window as the window program does and reports through a pipe once the event loop has shown
// it. The counters are medians over the samples.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vintrel/app/ChineseQtTexts.h"
#include "vintrel/app/CjkFont.h"
#include "vintrel/app/MainWindow.h"

extern char** environ;

namespace vintrel {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* window_child_role = "--window-child";

int run_window_child(int report_fd) {
    int toolkit_argc = 1;
    char program_name[] = "vintrel";
    char* toolkit_argv[] = {program_name, nullptr};
    QApplication application(toolkit_argc, toolkit_argv);
    use_cjk_font_when_installed();
    use_chinese_qt_texts();
    MainWindow window;
    window.show_centred();
    // Runs on the event loop's first turn, after the show has been handled.
    QTimer::singleShot(0, [&] {
        const char shown = 1;
        (void)!write(report_fd, &shown, 1);
        application.quit();
    });
    return application.exec();
}

// Starts `arguments` with standard output and error on /dev/null; 0 when it could not. Other
// descriptors are inherited (pipes here are made without close-on-exec).
pid_t spawn(std::vector<std::string> arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

void BM_WindowShown(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<double> samples;
    for (auto _ : state) {
        int report[2];
        if (pipe(report) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const Clock::time_point started = Clock::now();
        const pid_t child = spawn({"/proc/self/exe", window_child_role, std::to_string(report[1])});
        close(report[1]);
        char shown = 0;
        const bool reported = child != 0 && read(report[0], &shown, 1) == 1;
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        close(report[0]);
        int status = 0;
        if (child != 0)
            waitpid(child, &status, 0);
        if (!reported) {
            state.SkipWithError("the window did not come up");
            break;
        }
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1000);
    }
    state.counters["median_ms"] = median_ms(samples);
}
BENCHMARK(BM_WindowShown)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ResolveHelp(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        const Clock::time_point started = Clock::now();
        const pid_t child = spawn({VINTREL_RESOLVE_PROGRAM, "--help"});
        int status = 0;
        const bool ran = child != 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                         WEXITSTATUS(status) == 0;
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (!ran) {
            state.SkipWithError("vintrel-resolve --help failed");
            break;
        }
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1000);
    }
    state.counters["median_ms"] = median_ms(samples);
}
BENCHMARK(BM_ResolveHelp)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace vintrel

int main(int argc, char** argv) {
    using namespace vintrel;
    if (argc == 3 && std::strcmp(argv[1], window_child_role) == 0) {
        return run_window_child(std::atoi(argv[2]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
