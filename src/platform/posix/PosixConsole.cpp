// Ctrl-C, the terminal and the open-file limit on POSIX systems.
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "vintrel/platform/Console.h"

namespace vintrel {

namespace {

// Holds the flag that set_flag_on_interrupt registered, or null before any; it is atomic because
// the signal handler reads a pointer stored from ordinary code.
std::atomic<std::atomic<bool>*> interrupt_flag{nullptr};
// Only lock-free atomics may be touched from a signal handler, so the build fails rather than use
// one that locks.
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Does no more than load the pointer and store to the flag; a Ctrl-C that arrives while no flag is
// registered does nothing here.
void on_interrupt(int) {
    if (std::atomic<bool>* flag = interrupt_flag.load()) {
        flag->store(true, std::memory_order_relaxed);
    }
}

}  // namespace

void prepare_standard_streams() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // argv[0] is the program's name, so the copy starts at argv + 1; with argc of 1 the range is
    // empty.
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool write_to_standard_stream(std::FILE* stream, std::string_view utf8) {
    // Cleared first, so a failure that sets no errno reports 0 rather than an older value.
    errno = 0;
    if (std::fwrite(utf8.data(), 1, utf8.size(), stream) != utf8.size()) {
        return false;
    }
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

void set_flag_on_interrupt(std::atomic<bool>& flag) {
    // The pointer is stored before the handler is installed, so any Ctrl-C the handler catches
    // finds the flag.
    interrupt_flag.store(&flag);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // The handler runs once; the next Ctrl-C ends the program as usual.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(SIGINT, &action, nullptr);
}

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

size_t terminal_columns(size_t fallback) {
    winsize size{};
    // A column count of zero is treated as unknown too.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return fallback;
}

void raise_open_file_limit() {
    rlimit limit{};
    // Only the soft limit is raised, up to the hard limit; if setrlimit fails, the old limit
    // stays.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace vintrel
