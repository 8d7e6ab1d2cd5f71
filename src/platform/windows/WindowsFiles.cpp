// Files on Windows: names resolved in the open folder's current path, CreateFileW with
// CREATE_NEW and without following reparse points, LockFileEx, MoveFileExW without
// MOVEFILE_REPLACE_EXISTING, and notes in an NTFS alternate data stream of the file they
// describe (so a note goes with its file, and never passes to another file of that name).
#include <windows.h>

#include <atomic>
#include <string>

#include "NoteStorage.h"
#include "vintrel/platform/Files.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

// Appended to a file's full path, this names an alternate data stream of that file; write_note,
// read_note and remove_note each build the stream path the same way, so all three reach one
// stream.
constexpr std::wstring_view note_stream = L":vintrel.note";

// Handles travel as std::intptr_t in the portable types; -1, which NativeHandle treats as empty,
// is also the value of INVALID_HANDLE_VALUE.
HANDLE handle_of(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}

// The error of the last failed call, as the portable condition where there is one, so that
// callers compare with std::errc and messages read as on Linux.
std::error_code error_of(DWORD code) {
    // Any code not listed becomes io_error; for example, CREATE_NEW on a taken name fails with
    // ERROR_FILE_EXISTS and reaches callers as std::errc::file_exists.
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return std::make_error_code(std::errc::permission_denied);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::make_error_code(std::errc::file_exists);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::make_error_code(std::errc::no_space_on_device);
        case ERROR_FILENAME_EXCED_RANGE:
            return std::make_error_code(std::errc::filename_too_long);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::make_error_code(std::errc::device_or_resource_busy);
        case ERROR_DIRECTORY:
            return std::make_error_code(std::errc::not_a_directory);
        case ERROR_INVALID_NAME:
            return std::make_error_code(std::errc::invalid_argument);
        default:
            return std::make_error_code(std::errc::io_error);
    }
}

// Call this right after the failing call, before any other Windows call can overwrite the thread's
// last error.
std::error_code last_error() {
    return error_of(GetLastError());
}

// The folder's path as it is now (it may have been moved since it was opened), with `name`.
std::wstring in_folder(const OpenFolder& folder, const std::filesystem::path& name) {
    // The first call uses MAX_PATH (260) units; when that is too small, the call returns the size
    // needed with the terminator, e.g. 301 for a 300-unit path, and the second call then returns
    // 300.
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle_of(folder.native()), path.data(),
                                             static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle_of(folder.native()), path.data(),
                                           static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    }
    // A return of 0 (failure), or a second result that still does not fit, empties the path,
    // leaving only name.
    path.resize(length < path.size() ? length : 0);
    // A drive root already ends in a backslash, so one is added only when missing.
    if (!path.empty() && path.back() != L'\\') {
        path += L'\\';
    }
    return path + name.wstring();
}

// Which file a handle is: its volume and its index on it.
struct FileId {
    // The volume serial plus the file index (high and low halves) identifies a file; two handles
    // with all three equal refer to the same file.
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileId&) const = default;
};

// Nothing when the query fails; is_named then reports the names as not matching.
std::optional<FileId> id_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) {
        return std::nullopt;
    }
    return FileId{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                  information.nFileIndexLow};
}

// The sharing flags let others read, write, delete or rename while this handle is open.
// FILE_FLAG_OPEN_REPARSE_POINT opens a link at the name itself rather than its target. With
// CREATE_NEW, any existing entry under the name, a link included, makes the call fail.
HANDLE open_file(const std::wstring& path, DWORD access, DWORD creation) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, creation, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

}  // namespace

// The flag is ignored.
void keep_notes_beside_files(bool) {
    // Notes live in the file's own alternate data stream here; there is no file beside it.
}

// Each UTF-16 unit is copied unchanged into a wchar_t, which is 16 bits wide on Windows.
std::filesystem::path path_from_utf8(std::string_view utf8) {
    const std::u16string units = utf8_to_utf16(utf8);
    return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

// generic_wstring writes forward slashes, so "a\b" comes back as "a/b".
std::string utf8_from_path(const std::filesystem::path& path) {
    const std::wstring text = path.generic_wstring();
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

bool file_names_follow_windows_rules() {
    return true;
}

// An empty path means the current directory. Only the attributes are checked, so an existing
// folder passes even when writing to it would be denied.
bool can_create_files_in(const std::filesystem::path& path, std::error_code& error) {
    const DWORD attributes = GetFileAttributesW(path.empty() ? L"." : path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = last_error();
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

// The source is left at -1, so its destructor closes nothing.
NativeHandle::NativeHandle(NativeHandle&& other) noexcept : value_(other.value_) {
    other.value_ = -1;
}

NativeHandle& NativeHandle::operator=(NativeHandle&& other) noexcept {
    // Without this check, self-assignment would close the handle and then keep its closed value.
    if (this != &other) {
        if (value_ != -1) {
            CloseHandle(handle_of(value_));
        }
        value_ = other.value_;
        other.value_ = -1;
    }
    return *this;
}

NativeHandle::~NativeHandle() {
    if (value_ != -1) {
        CloseHandle(handle_of(value_));
    }
}

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path,
                                           std::error_code& error) {
    // A directory handle can only be opened with FILE_FLAG_BACKUP_SEMANTICS. FILE_SHARE_DELETE
    // lets the folder be renamed while open, and in_folder follows such a rename.
    HANDLE folder = CreateFileW(path.empty() ? L"." : path.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        error = last_error();
        return std::nullopt;
    }
    return OpenFolder(reinterpret_cast<std::intptr_t>(folder));
}

std::optional<OpenFile> OpenFile::create_new(const OpenFolder& folder,
                                             const std::filesystem::path& name,
                                             std::error_code& error) {
    HANDLE file = open_file(in_folder(folder, name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) {
        error = last_error();
        return std::nullopt;
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(file));
}

std::optional<OpenFile> OpenFile::open_existing(const OpenFolder& folder,
                                                const std::filesystem::path& name,
                                                std::error_code& error) {
    const std::wstring path = in_folder(folder, name);
    // This early check gives distinct errors: a reparse point gives too_many_symbolic_link_levels
    // and a directory gives invalid_argument. Unreadable attributes fall through, so CreateFileW
    // reports the real cause.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return std::nullopt;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            error = std::make_error_code(std::errc::invalid_argument);
            return std::nullopt;
        }
    }
    HANDLE file = open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        error = last_error();
        return std::nullopt;
    }
    // Wrapped at once so the handle is closed on the early return below.
    OpenFile opened(reinterpret_cast<std::intptr_t>(file));
    // Checked again on the handle: the name may have changed hands since.
    BY_HANDLE_FILE_INFORMATION information{};
    // The handle's attributes are checked again, because the name may now refer to a different
    // entry. A failed query also yields invalid_argument.
    if (!GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    return opened;
}

bool OpenFile::try_lock(std::error_code& error) {
    error.clear();
    // A zeroed OVERLAPPED starts the range at offset 0, and MAXDWORD in both halves makes it
    // 2^64-1 bytes long. The lock therefore covers the whole file, including bytes past its
    // current end, until the handle is closed.
    OVERLAPPED whole_file{};
    if (LockFileEx(handle_of(native()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &whole_file)) {
        return true;
    }
    // A lock held elsewhere returns false with error cleared, so callers can tell "busy" (false,
    // no error) from failure (false with error).
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
        error = last_error();
    }
    return false;
}

bool OpenFile::is_named(const OpenFolder& folder, const std::filesystem::path& name) const {
    // Access 0 only queries the entry. Backup semantics lets a directory at the name open too, and
    // the reparse flag compares a link itself rather than its target.
    HANDLE named = CreateFileW(
        in_folder(folder, name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::optional<FileId> named_id = id_of(named);
    // The handle is closed before the comparison, so no return path leaks it.
    CloseHandle(named);
    const std::optional<FileId> own_id = id_of(handle_of(native()));
    return named_id && own_id && *named_id == *own_id;
}

std::optional<uint64_t> OpenFile::size(std::error_code& error) const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(native()), &size)) {
        error = last_error();
        return std::nullopt;
    }
    return static_cast<uint64_t>(size.QuadPart);
}

bool OpenFile::append(std::string_view bytes, std::error_code& error) {
    const LARGE_INTEGER none{};
    // Seeks to the end of the file as it stands at this call, then writes sequentially from there.
    if (!SetFilePointerEx(handle_of(native()), none, nullptr, FILE_END)) {
        error = last_error();
        return false;
    }
    while (!bytes.empty()) {
        // Each call is capped at 2^30 bytes so the count fits a DWORD; 3 GiB, for example, takes
        // three calls. A short write loops on from the first unwritten byte.
        const DWORD chunk =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle_of(native()), bytes.data(), chunk, &written, nullptr)) {
            error = last_error();
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool OpenFile::write_at(uint64_t offset, std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        // The offset travels with each write, so writers of different ranges never share a
        // file pointer.
        OVERLAPPED at{};
        // The 64-bit offset is split in two; 0x100000010, for example, gives Offset 0x10 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!WriteFile(handle_of(native()), bytes.data(), chunk, &written, &at)) {
            error = last_error();
            return false;
        }
        bytes.remove_prefix(written);
        // Advancing by the bytes actually written keeps a short write resuming at the right place.
        offset += written;
    }
    return true;
}

bool OpenFile::truncate(std::error_code& error) {
    // The end of file is set at offset 0, which empties the file. The file pointer stays at 0,
    // which does not affect append because it seeks to the end itself.
    const LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_of(native()), start, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handle_of(native()))) {
        error = last_error();
        return false;
    }
    return true;
}

std::optional<bool> name_exists(const OpenFolder& folder, const std::filesystem::path& name,
                                std::error_code& error) {
    // Any entry counts, whether a file, a folder or a link.
    if (GetFileAttributesW(in_folder(folder, name).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    // The code is read once so both tests and error_of see the same value. Only not-found codes
    // mean absent; denied access and other failures return nothing with error set.
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return false;
    }
    error = error_of(code);
    return std::nullopt;
}

bool rename_no_replace(const OpenFolder& folder, const std::filesystem::path& from,
                       const std::filesystem::path& to, std::error_code& error) {
    // Flags 0 make the call fail with file_exists when to is taken. The note is a stream of the
    // file, so it moves with it.
    if (!MoveFileExW(in_folder(folder, from).c_str(), in_folder(folder, to).c_str(), 0)) {
        error = last_error();
        return false;
    }
    return true;
}

bool rename_replacing(const OpenFolder& folder, const std::filesystem::path& from,
                      const std::filesystem::path& to, std::error_code& error) {
    // The file previously named to is replaced, and its note stream goes with it.
    if (!MoveFileExW(in_folder(folder, from).c_str(), in_folder(folder, to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        error = last_error();
        return false;
    }
    return true;
}

bool remove_name(const OpenFolder& folder, const std::filesystem::path& name,
                 std::error_code& error) {
    // Deleting the file deletes its streams, the note included.
    if (!DeleteFileW(in_folder(folder, name).c_str())) {
        error = last_error();
        return false;
    }
    return true;
}

bool write_note(const OpenFolder& folder, const std::filesystem::path& name, const OpenFile&,
                std::string_view note, std::error_code& error) {
    // Rejecting oversized notes here means read_note's buffer of max_note_bytes can hold any note
    // written by this code.
    if (note.size() > max_note_bytes) {
        error = std::make_error_code(std::errc::value_too_large);
        return false;
    }
    // A file system without alternate streams (FAT) keeps no note: such a file is not resumed.
    HANDLE stream = open_file(in_folder(folder, name) + std::wstring(note_stream), GENERIC_WRITE,
                              CREATE_ALWAYS);
    if (stream == INVALID_HANDLE_VALUE) {
        error = last_error();
        return false;
    }
    DWORD written = 0;
    // A short write fails without setting an error code, and error_of(0) then falls to io_error.
    const bool ok =
        WriteFile(stream, note.data(), static_cast<DWORD>(note.size()), &written, nullptr) &&
        written == note.size();
    if (!ok) {
        error = last_error();
    }
    CloseHandle(stream);
    return ok;
}

std::optional<std::string> read_note(const OpenFolder& folder, const std::filesystem::path& name,
                                     const OpenFile&) {
    // A missing file, a missing stream and a volume without streams all return nothing, just as
    // when no note exists.
    HANDLE stream =
        open_file(in_folder(folder, name) + std::wstring(note_stream), GENERIC_READ, OPEN_EXISTING);
    if (stream == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // One read of up to max_note_bytes, trimmed to the count read; an empty stream gives an empty
    // string, not nothing.
    std::string note(max_note_bytes, '\0');
    DWORD read = 0;
    const bool ok = ReadFile(stream, note.data(), static_cast<DWORD>(note.size()), &read, nullptr);
    CloseHandle(stream);
    if (!ok) {
        return std::nullopt;
    }
    note.resize(read);
    return note;
}

void remove_note(const OpenFolder& folder, const std::filesystem::path& name, const OpenFile&) {
    // The result is ignored, so a missing note is not an error. Deleting a stream path removes
    // only that stream and leaves the file.
    DeleteFileW((in_folder(folder, name) + std::wstring(note_stream)).c_str());
}

}  // namespace vintrel
