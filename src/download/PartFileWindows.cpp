// NAME.part on Windows: claimed by opening it without write sharing (a second writer gets a
// sharing violation), never through a reparse point, its validator kept in an NTFS alternate
// data stream, and moved to NAME without replacing anything unless asked. Names are made safe
// for Windows at the claim.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "PartFile.h"
#include "vintrel/download/FileName.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// Appended to the .part's path, this names an NTFS alternate data stream of the same file, so the
// note travels with the .part and deleting the stream leaves the file's bytes alone.
constexpr std::string_view validator_stream = ":vintrel.validator";
// Notes longer than this are never stored (store_validator deletes the stream instead), and a read
// takes at most this many bytes, so a stored note is always read back whole.
constexpr DWORD max_validator_bytes = 1024;
// Bounds the numbered names tried, both at the claim and at completion; past it both give EEXIST.
constexpr int max_file_number = 9999;

// Turns Win32 error codes into errno values, so callers see one kind of error code; a busy file
// (sharing or lock violation) becomes EBUSY, and anything unlisted becomes EIO.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        default:
            return EIO;
    }
}

// Copies the UTF-16 units one to one into a wstring, which holds because wchar_t is 16 bits on
// Windows.
std::wstring wide(const std::string& utf8) {
    const std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// Adds a backslash only when the folder does not already end in a separator, e.g. "C:\dl" or
// "C:\dl\" with "a.zip" both give "C:\dl\a.zip"; an empty folder leaves the name relative to the
// current directory.
std::wstring path_in(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return wide(name);
    }
    const char last = folder.back();
    return wide(last == '/' || last == '\\' ? folder + name : folder + "\\" + name);
}

// The handle stays owned by the descriptor: closing the descriptor closes it, so it must not be
// closed separately.
HANDLE file_handle(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

OutputFolder::OutputFolder(const std::string& path) : path_(path) {
    // Held open, so that the folder cannot be removed or renamed while files are saved in it.
    const std::wstring folder = wide(path.empty() ? "." : path);
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all, and leaving
    // FILE_SHARE_DELETE out is what keeps others from removing or renaming it while this handle
    // lives.
    HANDLE handle =
        CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = errno_of(GetLastError());
        return;
    }
    // Once this succeeds the descriptor owns the handle and the destructor's _close releases both;
    // on failure the handle is still this code's own, hence the CloseHandle.
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd_ < 0) {
        error_ = errno;
        CloseHandle(handle);
    }
}

OutputFolder::~OutputFolder() {
    // A negative descriptor means the constructor failed and nothing is open.
    if (fd_ >= 0) {
        _close(fd_);
    }
}

std::optional<PartFile> PartFile::claim(const OutputFolder& folder, std::string_view given_name,
                                        bool overwrite, int& error) {
    // Made Windows-safe once, so every numbered candidate and the final name come from the same
    // base.
    const std::string name = windows_file_name(given_name);
    for (int number = 0; number <= max_file_number; ++number) {
        const std::string candidate = numbered_file_name(name, number);
        // With `overwrite` an existing NAME does not matter; otherwise any entry at NAME, file or
        // folder, skips the number.
        if (!overwrite) {
            const DWORD attributes = GetFileAttributesW(path_in(folder.path(), candidate).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                continue;
            }
            const DWORD lookup = GetLastError();
            // Only "not found" means the name is free; any other lookup failure, such as access
            // denied, ends the claim instead of guessing.
            if (lookup != ERROR_FILE_NOT_FOUND && lookup != ERROR_PATH_NOT_FOUND) {
                error = errno_of(lookup);
                return std::nullopt;
            }
        }
        const std::wstring part = path_in(folder.path(), candidate + std::string(part_suffix));
        // OPEN_ALWAYS creates a missing .part or opens an existing one without truncating it, so a
        // resume keeps its bytes. Sharing read and delete but not write makes any other opener
        // that asks for write access fail with ERROR_SHARING_VIOLATION while this handle lives.
        // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the check
        // below can see it.
        HANDLE handle = CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD open_error = GetLastError();
            // Busy: another download writes it; take the next name.
            if (open_error == ERROR_SHARING_VIOLATION) {
                continue;
            }
            error = errno_of(open_error);
            return std::nullopt;
        }
        // A link or junction planted under the .part's name is never written through, and a
        // folder is not a file: take the next name.
        BY_HANDLE_FILE_INFORMATION information{};
        // A handle whose information cannot be read is also skipped rather than written.
        if (!GetFileInformationByHandle(handle, &information) ||
            (information.dwFileAttributes &
             (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            CloseHandle(handle);
            continue;
        }
        // _O_BINARY keeps the CRT from translating line ends; the descriptor now owns the handle.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
        if (fd < 0) {
            error = errno;
            CloseHandle(handle);
            return std::nullopt;
        }
        // The end offset is the length already there, which is where a resume picks up; the seek
        // also leaves the handle's file pointer at the end, so append's WriteFile calls on the
        // same handle add after it.
        const int64_t size = _lseeki64(fd, 0, SEEK_END);
        if (size < 0) {
            error = errno;
            _close(fd);
            return std::nullopt;
        }
        return PartFile(folder, candidate, fd, static_cast<uint64_t>(size));
    }
    // Every number up to max_file_number was taken or busy.
    error = EEXIST;
    return std::nullopt;
}

PartFile::PartFile(PartFile&& other) noexcept
    : folder_fd_(other.folder_fd_),
      folder_path_(std::move(other.folder_path_)),
      name_(std::move(other.name_)),
      fd_(other.fd_),
      size_(other.size_),
      error_(other.error_) {
    // The moved-from object must not close the descriptor that now belongs to this one.
    other.fd_ = -1;
}

PartFile::~PartFile() {
    if (fd_ >= 0) {
        _close(fd_);
    }
}

std::string PartFile::part_name() const {
    return name_ + std::string(part_suffix);
}

bool PartFile::truncate() {
    // Cuts the file to zero and rewinds, so the next write lands at byte 0.
    if (_chsize_s(fd_, 0) != 0 || _lseeki64(fd_, 0, SEEK_SET) != 0) {
        error_ = errno;
        return false;
    }
    // The note described bytes now gone; its result is ignored because a missing stream is the
    // usual case.
    DeleteFileW(path_in(folder_path_, part_name() + std::string(validator_stream)).c_str());
    size_ = 0;
    return true;
}

bool PartFile::append(const char* data, size_t size) {
    while (size > 0) {
        // WriteFile takes a DWORD count, so a large buffer goes in pieces of at most 1 GiB: 3 GiB
        // takes three calls, and a short write simply loops over the rest.
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file_handle(fd_), data, chunk, &written, nullptr)) {
            error_ = errno_of(GetLastError());
            return false;
        }
        data += written;
        size -= written;
        // Counts only bytes actually written, so after a failed call size_ still matches the file.
        size_ += written;
    }
    return true;
}

std::optional<std::string> PartFile::stored_validator() const {
    const std::wstring stream = path_in(folder_path_, part_name() + std::string(validator_stream));
    HANDLE handle = CreateFileW(stream.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string validator(max_validator_bytes, '\0');
    DWORD read = 0;
    const bool ok = ReadFile(handle, validator.data(), max_validator_bytes, &read, nullptr);
    CloseHandle(handle);
    // A missing stream, a failed read or an empty note all read as no note.
    if (!ok || read == 0) {
        return std::nullopt;
    }
    validator.resize(read);
    return validator;
}

void PartFile::store_validator(const std::string& validator) {
    // Where the file system has no alternate streams (FAT), a later resume starts over.
    const std::wstring stream = path_in(folder_path_, part_name() + std::string(validator_stream));
    // An empty or oversized note removes any earlier one, so no stale note outlives the bytes it
    // described.
    if (validator.empty() || validator.size() > max_validator_bytes) {
        DeleteFileW(stream.c_str());
        return;
    }
    // CREATE_ALWAYS replaces an earlier note rather than writing over its start.
    HANDLE handle = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    const bool ok = WriteFile(handle, validator.data(), static_cast<DWORD>(validator.size()),
                              &written, nullptr) &&
                    written == validator.size();
    CloseHandle(handle);
    if (!ok) {
        // A short or failed write removes the stream rather than leave a cut note behind.
        DeleteFileW(stream.c_str());
    }
}

bool PartFile::complete(bool overwrite, int& error) {
    const std::wstring part = path_in(folder_path_, part_name());
    // The finished file is no longer a .part and keeps no note; a missing stream is ignored.
    DeleteFileW(path_in(folder_path_, part_name() + std::string(validator_stream)).c_str());
    if (overwrite) {
        // MOVEFILE_REPLACE_EXISTING replaces whatever is at NAME.
        if (!MoveFileExW(part.c_str(), path_in(folder_path_, name_).c_str(),
                         MOVEFILE_REPLACE_EXISTING)) {
            error = errno_of(GetLastError());
            return false;
        }
        return true;
    }
    const std::string base = name_;
    for (int number = 0; number <= max_file_number; ++number) {
        // The name was free when claimed; a file that appeared since keeps its place.
        const std::string candidate = number == 0 ? base : numbered_file_name(base, number);
        // With no flags MoveFileExW refuses an existing target with ERROR_ALREADY_EXISTS or
        // ERROR_FILE_EXISTS; those move on to the next number, any other error stops. E.g. if
        // "a.zip" appeared after the claim, the next candidate is tried.
        if (MoveFileExW(part.c_str(), path_in(folder_path_, candidate).c_str(), 0)) {
            name_ = candidate;
            return true;
        }
        const DWORD move_error = GetLastError();
        if (move_error != ERROR_ALREADY_EXISTS && move_error != ERROR_FILE_EXISTS) {
            error = errno_of(move_error);
            return false;
        }
    }
    error = EEXIST;
    return false;
}

void PartFile::remove_if_empty() {
    // Only when nothing was written and the descriptor is still held; the delete works with the
    // file open because it was opened with FILE_SHARE_DELETE.
    if (size_ == 0 && fd_ >= 0) {
        DeleteFileW(path_in(folder_path_, part_name()).c_str());
    }
}

}  // namespace vintrel
