// NAME.part: claimed with an exclusive flock, written sequentially, renamed without replacing.
#include "PartFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "vintrel/download/FileName.h"

namespace vintrel {

namespace {

constexpr const char* validator_attribute = "user.vintrel.validator";
constexpr size_t max_validator_bytes = 1024;
// Numbers tried after NAME before giving up: a folder with this many copies is a mistake.
constexpr int max_file_number = 9999;
// Times one name is looked at again when its .part changed hands during the claim.
constexpr int max_claim_retries = 8;

bool is_same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames without replacing: renameat2 where the file system has it, link and unlink where
// not. EEXIST when `to` exists.
int rename_no_replace(int folder, const std::string& from, const std::string& to) {
    if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) {
        return errno;
    }
    unlinkat(folder, from.c_str(), 0);
    return 0;
}

}  // namespace

OutputFolder::OutputFolder(const std::string& path) : path_(path) {
    fd_ = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
    }
}

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::optional<PartFile> PartFile::claim(const OutputFolder& folder, std::string_view name,
                                        bool overwrite, int& error) {
    int retries = 0;
    for (int number = 0; number <= max_file_number; ++number) {
        const std::string candidate = numbered_file_name(name, number);
        struct stat existing {};
        if (!overwrite) {
            if (fstatat(folder.fd(), candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                continue;
            }
            if (errno != ENOENT) {
                error = errno;
                return std::nullopt;
            }
        }
        const std::string part = candidate + std::string(part_suffix);
        const int fd =
            openat(folder.fd(), part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            // A link planted under the .part's name is never followed: take the next name.
            if (errno == ELOOP) {
                continue;
            }
            error = errno;
            return std::nullopt;
        }
        // Busy: another download writes it; take the next name.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lock_error = errno;
            close(fd);
            if (lock_error == EWOULDBLOCK) {
                continue;
            }
            error = lock_error;
            return std::nullopt;
        }
        // Gone or replaced between open and lock: its holder finished with it; look at this
        // number again (a few times).
        struct stat opened {};
        struct stat named {};
        if (fstat(fd, &opened) != 0 ||
            fstatat(folder.fd(), part.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !is_same_file(opened, named) || !S_ISREG(opened.st_mode)) {
            close(fd);
            if (S_ISREG(opened.st_mode) && ++retries <= max_claim_retries) {
                --number;
            }
            continue;
        }
        if (lseek(fd, 0, SEEK_END) < 0) {
            error = errno;
            close(fd);
            return std::nullopt;
        }
        return PartFile(folder, candidate, fd, static_cast<uint64_t>(opened.st_size));
    }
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
    other.fd_ = -1;
}

PartFile::~PartFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string PartFile::part_name() const {
    return name_ + std::string(part_suffix);
}

bool PartFile::truncate() {
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        error_ = errno;
        return false;
    }
    fremovexattr(fd_, validator_attribute);
    size_ = 0;
    return true;
}

bool PartFile::append(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = errno;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        size_ += static_cast<uint64_t>(written);
    }
    return true;
}

std::optional<std::string> PartFile::stored_validator() const {
    char buffer[max_validator_bytes];
    const ssize_t length = fgetxattr(fd_, validator_attribute, buffer, sizeof buffer);
    if (length <= 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<size_t>(length));
}

void PartFile::store_validator(const std::string& validator) {
    // Where the file system keeps no attributes, a later resume trusts the server's validator.
    if (validator.empty() || validator.size() > max_validator_bytes) {
        fremovexattr(fd_, validator_attribute);
        return;
    }
    fsetxattr(fd_, validator_attribute, validator.data(), validator.size(), 0);
}

bool PartFile::complete(bool overwrite, int& error) {
    const std::string part = part_name();
    fremovexattr(fd_, validator_attribute);
    if (overwrite) {
        if (renameat(folder_fd_, part.c_str(), folder_fd_, name_.c_str()) != 0) {
            error = errno;
            return false;
        }
        return true;
    }
    const std::string base = name_;
    for (int number = 0; number <= max_file_number; ++number) {
        // The name was free when claimed; a file that appeared since keeps its place.
        const std::string candidate = number == 0 ? base : numbered_file_name(base, number);
        const int result = rename_no_replace(folder_fd_, part, candidate);
        if (result == 0) {
            name_ = candidate;
            return true;
        }
        if (result != EEXIST) {
            error = result;
            return false;
        }
    }
    error = EEXIST;
    return false;
}

void PartFile::remove_if_empty() {
    if (size_ == 0 && fd_ >= 0) {
        unlinkat(folder_fd_, part_name().c_str(), 0);
    }
}

}  // namespace vintrel
