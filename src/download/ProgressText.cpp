// Progress and summary lines of a download.
#include "vintrel/download/ProgressText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vintrel/download/FileName.h"
#include "vintrel/text/Utf8.h"

namespace vintrel {

namespace {

// Width of the bar; each cell stands for 5% of the total.
constexpr size_t bar_cells = 20;

std::string format(const char* pattern, double value, const char* unit) {
    char buffer[64];
    // The 64-byte buffer cuts longer output; every pattern here takes one double and a unit.
    std::snprintf(buffer, sizeof buffer, pattern, value, unit);
    return buffer;
}

// Columns a UTF-8 text takes: one per ASCII character, two for anything wider (CJK
// characters are; counting every other one as two only leaves room to spare).
size_t columns(std::string_view text) {
    size_t count = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // An ASCII byte counts one column and a lead byte two; continuation bytes (10xxxxxx) count
        // nothing, so "é" (two bytes) counts 2.
        if (byte < 0x80) {
            count += 1;
        } else if ((byte & 0xC0) != 0x80) {
            count += 2;
        }
    }
    return count;
}

// The longest start of `text` that takes at most `width` columns, cut between characters.
std::string fit_columns(std::string_view text, size_t width) {
    if (columns(text) <= width) {
        return std::string(text);
    }
    constexpr std::string_view ellipsis = "...";
    // Below three columns even the ellipsis is cut to fit.
    if (width < ellipsis.size()) {
        return std::string(ellipsis.substr(0, width));
    }
    std::string cut;
    size_t used = 0;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        // Takes a whole UTF-8 character: its lead byte and every continuation byte after it.
        while (i + length < text.size() &&
               (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
            ++length;
        }
        const size_t wide = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 2;
        // Room for the ellipsis is kept at every step: width 8 and "abcdefghij" keep "abcde" and
        // give "abcde...".
        if (used + wide + ellipsis.size() > width) {
            break;
        }
        cut.append(text.substr(i, length));
        used += wide;
        i += length;
    }
    return cut + std::string(ellipsis);
}

}  // namespace

// Binary units: 1023 gives "1023 B", 1536 gives "1.5 KiB".
std::string byte_count_text(uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    const auto value = static_cast<double>(bytes);
    if (bytes < (uint64_t{1} << 20)) {
        return format("%.1f %s", value / 1024.0, "KiB");
    }
    if (bytes < (uint64_t{1} << 30)) {
        return format("%.1f %s", value / (1024.0 * 1024.0), "MiB");
    }
    return format("%.2f %s", value / (1024.0 * 1024.0 * 1024.0), "GiB");
}

std::string duration_text(double seconds) {
    // NaN fails the comparison, so negative, NaN and 100 hours or more all give "--:--".
    if (!(seconds >= 0) || seconds >= 100.0 * 3600.0) {
        return "--:--";
    }
    // Rounds to whole seconds first: 59.6 becomes 60 and shows "1:00"; 3725 shows "1:02:05".
    const auto whole = static_cast<long>(std::lround(seconds));
    char buffer[32];
    if (whole >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", whole / 60, whole % 60);
    }
    return buffer;
}

std::string progress_line(const ProgressState& state, size_t width) {
    std::string tail;
    if (state.total && *state.total > 0) {
        // Capped at 1 so bytes past the total never overfill the bar; with 500 of 1000 bytes, 10
        // cells fill and "50%" shows.
        const double fraction =
            std::min(1.0, static_cast<double>(state.bytes) / static_cast<double>(*state.total));
        const auto filled = static_cast<size_t>(fraction * static_cast<double>(bar_cells));
        tail += "  [" + std::string(filled, '#') + std::string(bar_cells - filled, ' ') + "]";
        // floor keeps 99.9% at "99%", so 100% appears only when all bytes are there.
        tail += format("  %3.0f%s", std::floor(fraction * 100.0), "%");
        tail += "  " + byte_count_text(state.bytes) + " / " + byte_count_text(*state.total);
    } else {
        tail += "  " + byte_count_text(state.bytes);
    }
    if (state.bytes_per_second > 0) {
        tail += "  " + byte_count_text(static_cast<uint64_t>(state.bytes_per_second)) + "/s";
        // Time left needs a known total not yet passed, since the unsigned subtraction would
        // otherwise wrap.
        if (state.total && *state.total >= state.bytes) {
            const double left =
                static_cast<double>(*state.total - state.bytes) / state.bytes_per_second;
            tail += "  " + duration_text(left) + " left";
        }
    }
    const size_t tail_columns = columns(tail);
    const size_t name_width = width > tail_columns ? width - tail_columns : 0;
    // The name gets whatever the tail leaves, but never fewer than 8 columns, even if the line
    // then overruns `width`.
    return fit_columns(state.name, std::max<size_t>(name_width, 8)) + tail;
}

std::string summary_line(std::string_view name, uint64_t bytes, double seconds,
                         uint64_t resumed_from) {
    std::string line =
        std::string(name) + ": " + byte_count_text(bytes) + " in " + duration_text(seconds);
    // Speed counts only bytes fetched in this run: 10 MiB done, resumed at 4 MiB, in 3 s gives 2
    // MiB/s.
    if (seconds > 0 && bytes >= resumed_from) {
        const double speed = static_cast<double>(bytes - resumed_from) / seconds;
        line += " (" + byte_count_text(static_cast<uint64_t>(speed)) + "/s)";
    }
    if (resumed_from > 0) {
        line += ", resumed at " + byte_count_text(resumed_from);
    }
    return line;
}

}  // namespace vintrel
