// The words a front end shows for a download: sizes, durations, the redrawn progress line of a
// terminal and the summary line of a log. Pure functions; names from the network pass through
// terminal_safe (vintrel/text/Utf8.h) first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// "512 B", "1.5 KiB", "460.2 MiB", "1.00 GiB".
[[nodiscard]] std::string byte_count_text(uint64_t bytes);
// "0:07", "12:34", "1:02:03"; "--:--" for a time not known (negative or past 100 hours).
[[nodiscard]] std::string duration_text(double seconds);

struct ProgressState {
    std::string name;  // printable already
    uint64_t bytes = 0;
    std::optional<uint64_t> total;
    double bytes_per_second = 0;  // 0 while not known
};

// "name  [#####     ]  45%  460.2 MiB / 1.00 GiB  312.5 MiB/s  0:02 left", the name cut
// (on a character boundary, with "...") so that the line fits `width` columns, counting
// every character as one column wide at most twice.
[[nodiscard]] std::string progress_line(const ProgressState& state, size_t width);

// "name: 1.00 GiB in 0:03 (312.5 MiB/s)", with ", resumed at 100.0 MiB" after a resume.
[[nodiscard]] std::string summary_line(std::string_view name, uint64_t bytes, double seconds,
                                       uint64_t resumed_from);

}  // namespace vintrel
