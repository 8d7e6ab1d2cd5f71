// What a command line needs of the system besides files: Ctrl-C, whether standard error is a
// terminal and how wide, and enough open files for many transfers at once.
#pragma once

#include <atomic>
#include <cstddef>

namespace vintrel {

// From now on the first Ctrl-C sets `flag` (which must live until the program ends) and
// nothing else; a second one ends the program as usual.
void set_flag_on_interrupt(std::atomic<bool>& flag);

[[nodiscard]] bool standard_error_is_terminal();
// Columns of the terminal on standard error; `fallback` when that is not known.
[[nodiscard]] size_t terminal_columns(size_t fallback);

// Raises the process's limit of open files as far as it may go, for many transfers at once.
void raise_open_file_limit();

}  // namespace vintrel
