/*
 * POSIX side of the standard-stream layer, where arguments and output stay bytes as given.
 * on_first_interrupt stores the handler in a file-level pointer before installing the SIGINT
 * action that calls it.
 */
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "StandardStreams.h"

namespace vintrel {

namespace {

void (*interrupt_handler)() = nullptr;

void on_interrupt(int) {
    interrupt_handler();
}

}  // namespace

void prepare_standard_streams() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool write_text(std::FILE* stream, std::string_view utf8) {
    errno = 0;
    if (std::fwrite(utf8.data(), 1, utf8.size(), stream) != utf8.size()) {
        return false;
    }
    // A failed flush counts, and ferror also catches an error left from an earlier write on the
    // stream.
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

bool is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

size_t terminal_columns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0) {
        return size.ws_col;
    }
    return 0;
}

void on_first_interrupt(void (*handler)()) {
    interrupt_handler = handler;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND puts back the default action once the first SIGINT is delivered, so a second
    // Ctrl-C ends the process by the signal itself.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(SIGINT, &action, nullptr);
}

std::optional<std::string> folder_problem(const std::string& folder) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        return std::string(std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::string("not a folder");
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

}  // namespace vintrel
