// What a command line needs of the system besides files: its arguments and standard streams,
// Ctrl-C, whether standard error is a terminal and how wide, and enough open files for many
// transfers at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

// Sets the standard streams up, first thing in main. Nothing to do on Linux. On Windows: binary
// mode (UTF-8 with LF line ends, as on Linux), escape sequences on a console, and Ctrl-C ending
// the program with 130, the status a shell reports for SIGINT.
void prepare_standard_streams();

// The arguments after the program's name, in UTF-8 (on Windows from the wide command line).
[[nodiscard]] std::vector<std::string> utf8_arguments(int argc, char** argv);

// Writes all of `utf8` to `stream` (stdout or stderr) and flushes it; false, with errno set,
// when the write or the flush failed. A Windows console is written through the wide console
// API, so Chinese shows whatever its code page.
bool write_to_standard_stream(std::FILE* stream, std::string_view utf8);

// From now on the first Ctrl-C sets `flag` (which must live until the program ends) and
// nothing else; a second one ends the program as usual.
void set_flag_on_interrupt(std::atomic<bool>& flag);

[[nodiscard]] bool standard_error_is_terminal();
// Columns of the terminal on standard error; `fallback` when that is not known.
[[nodiscard]] size_t terminal_columns(size_t fallback);

// Raises the process's limit of open files as far as it may go, for many transfers at once.
void raise_open_file_limit();

}  // namespace vintrel
