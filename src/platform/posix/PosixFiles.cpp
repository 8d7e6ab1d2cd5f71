// Files on POSIX systems (Linux): descriptors relative to an open folder, O_NOFOLLOW, flock,
// renameat2 with RENAME_NOREPLACE, extended attributes in the "user." name space.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "NoteStorage.h"
#include "vintrel/platform/Files.h"

namespace vintrel {

namespace {

// The extended attribute that holds the note; "user." attributes are the ones an unprivileged
// process may set on a regular file.
constexpr const char* note_attribute = "user.vintrel.note";
// The first line of a note kept in a file beside its file; a file without it is not ours.
constexpr std::string_view note_file_magic = "vintrel note\n";

// Set only by keep_notes_beside_files; while it is true, write_note skips the attribute and goes
// straight to the file beside.
std::atomic<bool> notes_beside_files{false};

int fd_of(std::intptr_t native) {
    return static_cast<int>(native);
}

// Reads errno, so it must run right after the failing call, before anything else can change errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The hidden file that holds the note of `name` where extended attributes are missing.
std::string note_file_name(const std::filesystem::path& name) {
    // For example, "movie.mkv" gives ".movie.mkv.vintrel-note"; the leading dot hides it from
    // plain listings.
    return "." + name.string() + ".vintrel-note";
}

// "DEVICE:INODE:SIZE:MTIME": which file a note beside it describes, as it is now. A number
// alone could pass to a new file made after this one went; the size and the time of its last
// change as well, never.
std::string file_identity(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        // When fstat fails the identity is empty, and such a line matches only another failed
        // fstat.
        return {};
    }
    // Nanoseconds are not zero-padded, so 12 s and 5 ns give "12.5".
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
           std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
}

// The whole content of a small regular file, never through a link; nullopt when missing.
std::optional<std::string> read_small_file(int folder, const std::string& name) {
    // O_NOFOLLOW makes a link at the name fail to open; any failure to open, not only a missing
    // file, gives nullopt.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    char buffer[512];
    struct stat status {};
    bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // Reading stops once more than 1280 bytes are in, so at most 1792 bytes are read, which leaves
    // room for the magic and identity lines beside a full note.
    while (regular && content.size() <= max_note_bytes + 256) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // An interrupted read is retried, while an error or the end of the file ends the loop and
        // keeps what was read.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    // Anything but a regular file, a folder for instance, never yields content.
    if (!regular) {
        return std::nullopt;
    }
    return content;
}

// A note file is recognised only by its first line, so a missing or foreign file at that name is
// never taken for a note.
bool is_note_file(const std::optional<std::string>& content) {
    return content && content->starts_with(note_file_magic);
}

bool write_note_file(int folder, const std::filesystem::path& name, int file, std::string_view note,
                     std::error_code& error) {
    const std::string note_name = note_file_name(name);
    // Read before the open below, because once O_CREAT runs an empty new file can no longer be
    // told from what was there; this content decides whether a non-empty file may be written over.
    const std::optional<std::string> existing = read_small_file(folder, note_name);
    const int fd =
        openat(folder, note_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = last_error();
        return false;
    }
    struct stat status {};
    // Only a file this program wrote, or one it has just made, is written over.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_size > 0 && !is_note_file(existing))) {
        // A non-empty file at that name that lacks the magic line is left untouched and reported
        // as file_exists.
        close(fd);
        error = std::make_error_code(std::errc::file_exists);
        return false;
    }
    // The layout is the magic line, the identity line, then the note with no newline added;
    // read_note splits at the first newline after the magic, so the note itself may hold newlines.
    const std::string content =
        std::string(note_file_magic) + file_identity(file) + "\n" + std::string(note);
    // Emptied first, so a shorter note leaves no bytes of a longer one behind it.
    bool written = ftruncate(fd, 0) == 0;
    size_t done = 0;
    while (written && done < content.size()) {
        const ssize_t put =
            pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as a failure, so the loop cannot spin.
        written = put > 0;
        done += written ? static_cast<size_t>(put) : 0;
    }
    if (!written) {
        error = last_error();
    }
    close(fd);
    return written;
}

}  // namespace

void keep_notes_beside_files(bool beside) {
    // Affects every later write_note in the process, while read_note and remove_note look in both
    // places whatever it says.
    notes_beside_files.store(beside);
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    // Names are bytes here, and the system's names are UTF-8.
    return std::filesystem::path(std::string(utf8));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    return path.string();
}

bool file_names_follow_windows_rules() {
    return false;
}

bool can_create_files_in(const std::filesystem::path& path, std::error_code& error) {
    // Creating a file in a folder needs both write and search permission on it; access checks the
    // real user ids, not the effective ones.
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        error = last_error();
        return false;
    }
    return true;
}

NativeHandle::NativeHandle(NativeHandle&& other) noexcept : value_(other.value_) {
    // The moved-from handle gets -1, so its destructor closes nothing and each descriptor is
    // closed once.
    other.value_ = -1;
}

NativeHandle& NativeHandle::operator=(NativeHandle&& other) noexcept {
    if (this != &other) {
        // The self-move check keeps a handle from closing the descriptor it is about to keep.
        if (value_ >= 0) {
            close(fd_of(value_));
        }
        value_ = other.value_;
        other.value_ = -1;
    }
    return *this;
}

NativeHandle::~NativeHandle() {
    if (value_ >= 0) {
        close(fd_of(value_));
    }
}

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path,
                                           std::error_code& error) {
    // An empty path opens the current folder, and O_DIRECTORY makes anything but a folder fail.
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = last_error();
        return std::nullopt;
    }
    return OpenFolder(fd);
}

std::optional<OpenFile> OpenFile::create_new(const OpenFolder& folder,
                                             const std::filesystem::path& name,
                                             std::error_code& error) {
    // O_EXCL with O_CREAT fails with EEXIST even for a dangling link, so nothing is created
    // through a link; O_APPEND makes append() write at the end.
    const int fd = openat(fd_of(folder.native()), name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0666);
    if (fd < 0) {
        error = last_error();
        return std::nullopt;
    }
    return OpenFile(fd);
}

std::optional<OpenFile> OpenFile::open_existing(const OpenFolder& folder,
                                                const std::filesystem::path& name,
                                                std::error_code& error) {
    // A link at the name fails with ELOOP, which is too_many_symbolic_link_levels; O_NONBLOCK
    // keeps the open from waiting on a special file, which the check below then refuses.
    const int fd = openat(fd_of(folder.native()), name.c_str(),
                          O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_APPEND | O_NONBLOCK);
    if (fd < 0) {
        error = last_error();
        return std::nullopt;
    }
    // Built before the check, so its destructor closes the descriptor when the check fails.
    OpenFile file(fd);
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    return file;
}

bool OpenFile::try_lock(std::error_code& error) {
    error.clear();
    // The flock lock belongs to this open file description, and LOCK_NB returns at once instead of
    // waiting for another holder.
    if (flock(fd_of(native()), LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    // EWOULDBLOCK means someone else holds the lock; error stays cleared, so callers can tell a
    // busy lock from a failure.
    if (errno != EWOULDBLOCK) {
        error = last_error();
    }
    return false;
}

bool OpenFile::is_named(const OpenFolder& folder, const std::filesystem::path& name) const {
    struct stat opened {};
    struct stat named {};
    // The name still means this file only if device and inode both match; a link at the name or a
    // removed name gives false.
    return fstat(fd_of(native()), &opened) == 0 &&
           fstatat(fd_of(folder.native()), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::optional<uint64_t> OpenFile::size(std::error_code& error) const {
    struct stat status {};
    if (fstat(fd_of(native()), &status) != 0) {
        error = last_error();
        return std::nullopt;
    }
    return static_cast<uint64_t>(status.st_size);
}

bool OpenFile::append(std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked, so the loop goes on with the rest and retries
        // when interrupted.
        const ssize_t written = write(fd_of(native()), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = last_error();
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool OpenFile::write_at(uint64_t offset, std::string_view bytes, std::error_code& error) {
    // Linux writes at the end whatever the offset while the file is opened for appending.
    const int flags = fcntl(fd_of(native()), F_GETFL);
    // O_APPEND stays cleared on this descriptor, for every thread that uses it, until truncate
    // sets it again.
    if (flags < 0 ||
        ((flags & O_APPEND) && fcntl(fd_of(native()), F_SETFL, flags & ~O_APPEND) != 0)) {
        error = last_error();
        return false;
    }
    while (!bytes.empty()) {
        const ssize_t written =
            pwrite(fd_of(native()), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = last_error();
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
        // A partial write goes on from where it stopped: 10 of 100 bytes at 4096 continues with 90
        // bytes at 4106.
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

bool OpenFile::truncate(std::error_code& error) {
    // Emptied, the file is written from its start again, at its end (see write_at).
    const int flags = fcntl(fd_of(native()), F_GETFL);
    // The flags are read before the truncation; if ftruncate fails, O_APPEND is left as it was.
    if (ftruncate(fd_of(native()), 0) != 0 || flags < 0 ||
        fcntl(fd_of(native()), F_SETFL, flags | O_APPEND) != 0) {
        error = last_error();
        return false;
    }
    return true;
}

std::optional<bool> name_exists(const OpenFolder& folder, const std::filesystem::path& name,
                                std::error_code& error) {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW makes a dangling link count as existing.
    if (fstatat(fd_of(folder.native()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    // Only ENOENT means absent; any other error, EACCES for example, gives nullopt, so a name that
    // cannot be checked is never taken as free.
    if (errno == ENOENT) {
        return false;
    }
    error = last_error();
    return std::nullopt;
}

bool rename_no_replace(const OpenFolder& folder, const std::filesystem::path& from,
                       const std::filesystem::path& to, std::error_code& error) {
    const int fd = fd_of(folder.native());
    // RENAME_NOREPLACE checks and renames in one step and fails with EEXIST when `to` exists.
    if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL (the file system lacks the flag) and ENOSYS (no renameat2) fall back below; any other
    // error, EEXIST included, is returned.
    if (errno != EINVAL && errno != ENOSYS) {
        error = last_error();
        return false;
    }
    // A file system without the flag: a hard link fails when `to` exists, then the old name
    // goes.
    if (linkat(fd, from.c_str(), fd, to.c_str(), 0) != 0) {
        error = last_error();
        return false;
    }
    unlinkat(fd, from.c_str(), 0);
    return true;
}

bool rename_replacing(const OpenFolder& folder, const std::filesystem::path& from,
                      const std::filesystem::path& to, std::error_code& error) {
    const int fd = fd_of(folder.native());
    // renameat replaces whatever `to` named in one step.
    if (renameat(fd, from.c_str(), fd, to.c_str()) != 0) {
        error = last_error();
        return false;
    }
    return true;
}

bool remove_name(const OpenFolder& folder, const std::filesystem::path& name,
                 std::error_code& error) {
    // With flags 0, unlinkat removes anything but a folder.
    if (unlinkat(fd_of(folder.native()), name.c_str(), 0) != 0) {
        error = last_error();
        return false;
    }
    return true;
}

bool write_note(const OpenFolder& folder, const std::filesystem::path& name, const OpenFile& file,
                std::string_view note, std::error_code& error) {
    // Checked before anything is written: a 1025-byte note gives value_too_large.
    if (note.size() > max_note_bytes) {
        error = std::make_error_code(std::errc::value_too_large);
        return false;
    }
    const int fd = fd_of(file.native());
    if (!notes_beside_files.load()) {
        // Flags 0 create the attribute or replace the one already there.
        if (fsetxattr(fd, note_attribute, note.data(), note.size(), 0) == 0) {
            return true;
        }
        // Only "not supported" falls back to the file beside, while other errors, such as no
        // space, are returned without trying it.
        if (errno != ENOTSUP && errno != EOPNOTSUPP) {
            error = last_error();
            return false;
        }
    }
    return write_note_file(fd_of(folder.native()), name, fd, note, error);
}

std::optional<std::string> read_note(const OpenFolder& folder, const std::filesystem::path& name,
                                     const OpenFile& file) {
    const int fd = fd_of(file.native());
    char buffer[max_note_bytes];
    // The attribute is tried first whatever notes_beside_files says; one longer than the buffer
    // fails with ERANGE and falls through to the file beside.
    const ssize_t length = fgetxattr(fd, note_attribute, buffer, sizeof buffer);
    if (length >= 0) {
        return std::string(buffer, static_cast<size_t>(length));
    }
    const std::optional<std::string> content =
        read_small_file(fd_of(folder.native()), note_file_name(name));
    if (!is_note_file(content)) {
        return std::nullopt;
    }
    // The identity line must name this very file.
    std::string_view rest = std::string_view(*content).substr(note_file_magic.size());
    const size_t end = rest.find('\n');
    // If the file's size or last-change time has moved since the note was written, the line
    // differs and the note is dropped: a file grown from 4096 to 8192 bytes no longer matches
    // "…:4096:…".
    if (end == std::string_view::npos || rest.substr(0, end) != file_identity(fd)) {
        return std::nullopt;
    }
    return std::string(rest.substr(end + 1));
}

void remove_note(const OpenFolder& folder, const std::filesystem::path& name,
                 const OpenFile& file) {
    // Both places are cleared, since either may hold the note; the result of removing the
    // attribute is not checked.
    fremovexattr(fd_of(file.native()), note_attribute);
    const std::string note_name = note_file_name(name);
    // The file beside is removed only when it starts with the magic line, so a user's file of that
    // name stays; its identity line is not checked.
    if (is_note_file(read_small_file(fd_of(folder.native()), note_name))) {
        unlinkat(fd_of(folder.native()), note_name.c_str(), 0);
    }
}

}  // namespace vintrel
