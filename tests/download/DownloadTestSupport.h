// What the download tests share: a folder of their own and the bytes a served file holds.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "LoopbackServer.h"

namespace vintrel {

// A new empty folder under the temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vintrel-download-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            path_ = pattern;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes `first` to `first + count` of a served file.
inline std::string served_bytes(uint64_t count, uint64_t first = 0) {
    std::string bytes;
    bytes.reserve(count);
    for (uint64_t i = first; i < first + count; ++i) {
        bytes += LoopbackReply::generated_byte(i);
    }
    return bytes;
}

}  // namespace vintrel
