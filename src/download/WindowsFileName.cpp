/*
 * Makes a name Windows can create: each reserved character becomes "_", trailing dots and spaces
 * are dropped, an empty result falls back to the default name, and a stem naming a device gets a
 * "_" in front. The result is then kept within max_download_name_bytes.
 */
#include <array>
#include <string>
#include <string_view>

#include "vintrel/download/FileName.h"
#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

constexpr std::string_view reserved_characters = "<>:\"/\\|?*";

bool is_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
    for (const std::string_view device : plain) {
        if (equals_ignoring_case(stem, device)) {
            return true;
        }
    }
    // COM1-COM9 and LPT1-LPT9; Windows also takes the superscript digits ¹²³ there.
    for (const std::string_view device : {std::string_view("com"), std::string_view("lpt")}) {
        // "com" or "lpt" alone, with nothing after it, carries no number and so names no device.
        if (stem.size() < 4 || !equals_ignoring_case(stem.substr(0, 3), device)) {
            continue;
        }
        const std::string_view number = stem.substr(3);
        if ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
            number == "\xC2\xB2" || number == "\xC2\xB3") {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string windows_file_name(std::string_view name) {
    std::string safe(name);
    for (char& c : safe) {
        if (reserved_characters.find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    // Runs after the replacement, so "a.:" becomes "a._" and keeps its dot, while "a. ." becomes
    // "a".
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' ')) {
        safe.pop_back();
    }
    if (safe.empty()) {
        return std::string(fallback_file_name);
    }
    // Windows ignores trailing spaces before the extension too: "CON .txt" is the console.
    std::string_view stem = std::string_view(safe).substr(0, safe.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    if (is_device_name(stem)) {
        // The added byte can push a name at the limit one byte past it, which the return below
        // handles.
        safe = "_" + safe;
    }
    // numbered_file_name with 0 adds no " (N)"; it only shortens the stem on a character boundary.
    return safe.size() <= max_download_name_bytes ? safe : numbered_file_name(safe, 0);
}

}  // namespace vintrel
