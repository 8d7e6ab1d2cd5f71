// The command line's edges that differ between systems: its arguments, its standard streams,
// Ctrl-C and the output folder's check. Linux takes bytes as they are; Windows reads the wide
// command line, writes to a console through the wide console API (so Chinese shows whatever
// the console's code page) and elsewhere UTF-8 bytes with LF line ends. The build picks the
// source file for the platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

// Sets the standard streams up; first thing in main. On Windows: binary mode (no CRLF), escape
// sequences on a console, and Ctrl-C ending the program with 130 as a shell reports SIGINT.
void prepare_standard_streams();

// The arguments after the program's name, in UTF-8.
[[nodiscard]] std::vector<std::string> utf8_arguments(int argc, char** argv);

// Writes all of `utf8` to `stream` (stdout or stderr) and flushes it; false, with errno set,
// when the write or the flush failed.
bool write_text(std::FILE* stream, std::string_view utf8);

[[nodiscard]] bool is_terminal(std::FILE* stream);
// The width of the terminal behind `stream` in columns; 0 when unknown.
[[nodiscard]] size_t terminal_columns(std::FILE* stream);

// Has the first Ctrl-C call `handler` (which only sets a flag) instead of ending the program;
// a second one ends it with 130, as the first would have.
void on_first_interrupt(void (*handler)());

// Why files cannot be saved in `folder`, or nullopt when they can.
[[nodiscard]] std::optional<std::string> folder_problem(const std::string& folder);

}  // namespace vintrel
