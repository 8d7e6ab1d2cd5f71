// File names are UTF-8 everywhere inside; std::filesystem::path takes and gives them in the
// system's own form (bytes on Linux, UTF-16 on Windows, where a narrow string would be read in
// the ANSI code page).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vintrel {

[[nodiscard]] inline std::filesystem::path utf8_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The path in UTF-8 with "/" between its parts (Windows takes "/" as well as "\").
[[nodiscard]] inline std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vintrel
