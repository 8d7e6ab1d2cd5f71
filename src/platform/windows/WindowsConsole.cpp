// The command line's arguments, standard streams, Ctrl-C and terminal on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "vintrel/platform/Console.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// The exit status a shell reports for a program ended by Ctrl-C (SIGINT) on Linux.
constexpr UINT interrupted_status = 130;

std::atomic<std::atomic<bool>*> interrupt_flag{nullptr};

// Runs on a thread of its own. The first Ctrl-C after set_flag_on_interrupt only sets the flag;
// any other ends the program as Ctrl-C does on Linux.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (std::atomic<bool>* flag = interrupt_flag.exchange(nullptr)) {
        flag->store(true, std::memory_order_relaxed);
        return TRUE;
    }
    ExitProcess(interrupted_status);
    return TRUE;
}

HANDLE console_of(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

void prepare_standard_streams() {
    for (std::FILE* stream : {stdin, stdout, stderr}) {
        _setmode(_fileno(stream), _O_BINARY);
    }
    // The progress line redraws itself with escape sequences (Windows 10 and later).
    if (HANDLE console = console_of(stderr)) {
        DWORD mode = 0;
        GetConsoleMode(console, &mode);
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    SetConsoleCtrlHandler(&on_console_event, TRUE);
}

std::vector<std::string> utf8_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide_arguments) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        const std::wstring_view argument(wide_arguments[i]);
        arguments.push_back(utf16_to_utf8(std::u16string(argument.begin(), argument.end())));
    }
    LocalFree(wide_arguments);
    return arguments;
}

bool write_to_standard_stream(std::FILE* stream, std::string_view utf8) {
    errno = 0;
    if (HANDLE console = console_of(stream)) {
        std::fflush(stream);
        const std::u16string text = utf8_to_utf16(utf8);
        size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
            if (!WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text.data()) + done, chunk,
                               &written, nullptr) ||
                written == 0) {
                errno = EIO;
                return false;
            }
            done += written;
        }
        return true;
    }
    if (std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() &&
        std::fflush(stream) == 0 && !std::ferror(stream)) {
        return true;
    }
    // The C runtime reports a pipe that nobody reads as EINVAL; say what it is.
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (errno == EINVAL && GetFileType(file) == FILE_TYPE_PIPE) {
        errno = EPIPE;
    }
    return false;
}

void set_flag_on_interrupt(std::atomic<bool>& flag) {
    interrupt_flag.store(&flag);
}

bool standard_error_is_terminal() {
    return console_of(stderr) != nullptr;
}

size_t terminal_columns(size_t fallback) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE console = console_of(stderr);
    if (console && GetConsoleScreenBufferInfo(console, &info)) {
        return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return fallback;
}

// Files and sockets are handles, which have no per-process limit worth raising.
void raise_open_file_limit() {}

}  // namespace vintrel
