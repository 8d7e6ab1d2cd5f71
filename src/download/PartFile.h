// The file a download writes: NAME.part in the output folder, claimed under an exclusive lock
// so that no two downloads (in this process or another) write the same one, and renamed to
// NAME, without replacing anything unless asked, once complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// An open folder; names are resolved against it, so moving the folder meanwhile is harmless.
class OutputFolder {
public:
    explicit OutputFolder(const std::string& path);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] int error() const { return error_; }

private:
    std::string path_;  // as given, in UTF-8; "" is the current folder
    int fd_ = -1;
    int error_ = 0;
};

class PartFile {
public:
    // The first name of "NAME", "NAME (1)", ... that does not exist (any when `overwrite`) and
    // whose .part is free, opened for writing (created when missing, kept as it is when not).
    // nullopt with `error` set (an errno) when none can be opened.
    static std::optional<PartFile> claim(const OutputFolder& folder, std::string_view name,
                                         bool overwrite, int& error);

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] std::string part_name() const;
    [[nodiscard]] uint64_t size() const { return size_; }

    // Empties the file and forgets its validator: the download starts over.
    bool truncate();
    // Appends all of `data`; false with error() set (ENOSPC, EFBIG, EIO ...) otherwise.
    bool append(const char* data, size_t size);
    [[nodiscard]] int error() const { return error_; }

    // The server's validator (ETag or Last-Modified) of the bytes in the file, kept in an
    // extended attribute where the file system has them.
    [[nodiscard]] std::optional<std::string> stored_validator() const;
    void store_validator(const std::string& validator);

    // Moves NAME.part to NAME (or to the next free number when NAME appeared meanwhile and
    // `overwrite` is false); `name()` is the final name afterwards.
    bool complete(bool overwrite, int& error);
    // Removes the .part when it holds nothing.
    void remove_if_empty();

private:
    PartFile(const OutputFolder& folder, std::string name, int fd, uint64_t size)
        : folder_fd_(folder.fd()),
          folder_path_(folder.path()),
          name_(std::move(name)),
          fd_(fd),
          size_(size) {}

    int folder_fd_;
    std::string folder_path_;
    std::string name_;
    int fd_ = -1;
    uint64_t size_ = 0;
    int error_ = 0;
};

}  // namespace vintrel
