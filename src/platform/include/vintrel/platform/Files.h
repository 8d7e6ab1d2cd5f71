// Files as the download layer needs them, without naming a system call: a folder that names
// are resolved in, files created only when new and never opened through a link, an exclusive
// lock that other processes see too, renames that replace nothing unless asked, and a short
// note kept with a file this program wrote. Every failure is a std::error_code; nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vintrel {

// A name for the file operations below from UTF-8 text (file names in this system are UTF-8).
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view utf8);
// A path as UTF-8 text, with "/" between its parts (Windows takes "/" as well as "\").
[[nodiscard]] std::string utf8_from_path(const std::filesystem::path& path);

// Whether file names must also be ones that Windows can create (no <>:"/\|?*, no device names,
// no trailing dot or space): true on Windows.
[[nodiscard]] bool file_names_follow_windows_rules();

// A handle of the system's (a descriptor, a HANDLE) owned alone and closed with its owner.
class NativeHandle {
public:
    NativeHandle() = default;
    explicit NativeHandle(std::intptr_t value) : value_(value) {}
    NativeHandle(NativeHandle&& other) noexcept;
    NativeHandle& operator=(NativeHandle&& other) noexcept;
    NativeHandle(const NativeHandle&) = delete;
    NativeHandle& operator=(const NativeHandle&) = delete;
    ~NativeHandle();

    [[nodiscard]] std::intptr_t get() const { return value_; }

private:
    std::intptr_t value_ = -1;
};

// An open folder: names given to the operations below are resolved in it, so moving or
// renaming the folder meanwhile is harmless.
class OpenFolder {
public:
    [[nodiscard]] static std::optional<OpenFolder> open(const std::filesystem::path& path,
                                                        std::error_code& error);

    [[nodiscard]] std::intptr_t native() const { return native_.get(); }

private:
    explicit OpenFolder(std::intptr_t native) : native_(native) {}
    NativeHandle native_;
};

// An open regular file, for reading and writing; writes go to its end.
class OpenFile {
public:
    // Creates `name`; fails with std::errc::file_exists when anything has that name already,
    // a link included.
    [[nodiscard]] static std::optional<OpenFile> create_new(const OpenFolder& folder,
                                                            const std::filesystem::path& name,
                                                            std::error_code& error);
    // Opens the existing regular file `name`; a link or anything but a regular file fails
    // (std::errc::too_many_symbolic_link_levels, std::errc::invalid_argument).
    [[nodiscard]] static std::optional<OpenFile> open_existing(const OpenFolder& folder,
                                                               const std::filesystem::path& name,
                                                               std::error_code& error);

    // An exclusive lock on the whole file, taken without waiting and held until the file is
    // closed. False with `error` clear when another holder (in any process) has it.
    bool try_lock(std::error_code& error);
    // Whether `name` in `folder` still names this very file (not removed or replaced since).
    [[nodiscard]] bool is_named(const OpenFolder& folder, const std::filesystem::path& name) const;
    [[nodiscard]] std::optional<uint64_t> size(std::error_code& error) const;
    // Writes all of `bytes` at the end; false with `error` (no space, too large ...) otherwise.
    bool append(std::string_view bytes, std::error_code& error);
    // Writes all of `bytes` at `offset`, leaving a hole before it past the end; safe to call
    // from several threads at once for different offsets. append() is for a file written from
    // its start only: after write_at, until truncate.
    bool write_at(uint64_t offset, std::string_view bytes, std::error_code& error);
    // Empties the file; append() writes at its end again.
    bool truncate(std::error_code& error);

    [[nodiscard]] std::intptr_t native() const { return native_.get(); }

private:
    explicit OpenFile(std::intptr_t native) : native_(native) {}
    NativeHandle native_;
};

// Whether anything has `name` in `folder` (a link is not followed). nullopt with `error` when
// that cannot be told.
[[nodiscard]] std::optional<bool> name_exists(const OpenFolder& folder,
                                              const std::filesystem::path& name,
                                              std::error_code& error);
// Renames `from` to `to`; fails with std::errc::file_exists when `to` exists, even when the
// file system cannot rename without replacing in one step.
bool rename_no_replace(const OpenFolder& folder, const std::filesystem::path& from,
                       const std::filesystem::path& to, std::error_code& error);
// Renames `from` to `to`, replacing what `to` named.
bool rename_replacing(const OpenFolder& folder, const std::filesystem::path& from,
                      const std::filesystem::path& to, std::error_code& error);
bool remove_name(const OpenFolder& folder, const std::filesystem::path& name,
                 std::error_code& error);

// Whether this process may create files in the folder at `path`; false with `error` otherwise.
[[nodiscard]] bool can_create_files_in(const std::filesystem::path& path, std::error_code& error);

// A short note (up to max_note_bytes) that this program keeps with a file it wrote, such as
// where the file's bytes came from. It lives in an extended attribute where the file system
// has them, and otherwise in a small hidden file beside it that only this program writes and
// that names the file it describes as it was when the note was written (so write the note
// again after the file's last change): a note never passes to another file of that name.
// Removing or renaming the file is done with the functions above; remove the note first.
inline constexpr size_t max_note_bytes = 1024;
bool write_note(const OpenFolder& folder, const std::filesystem::path& name, const OpenFile& file,
                std::string_view note, std::error_code& error);
[[nodiscard]] std::optional<std::string> read_note(const OpenFolder& folder,
                                                   const std::filesystem::path& name,
                                                   const OpenFile& file);
void remove_note(const OpenFolder& folder, const std::filesystem::path& name, const OpenFile& file);

}  // namespace vintrel
