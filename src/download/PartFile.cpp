// NAME.part: claimed under an exclusive lock, known by its note, renamed without replacing.
#include "PartFile.h"

#include "vintrel/download/FileName.h"

namespace vintrel {

namespace {

// Numbers tried after NAME before giving up: a folder with this many copies is a mistake.
constexpr int max_file_number = 9999;
// Times one name is looked at again when its .part changed hands during the claim.
constexpr int max_claim_retries = 8;

// The note of a .part: this marker, then the validator of the file whose bytes it holds
// (empty when the server gave none).
constexpr std::string_view note_marker = "vintrel part\n";

std::string part_note(const std::string& validator) {
    return std::string(note_marker) + validator;
}

// What a .part's note says of it.
enum class Owner {
    someone_else,  // no note of this program's: not ours, never touched
    same_file,     // ours, for the file being fetched: resumable
    unknown_file,  // ours, for a file it could not tell: may be emptied
    other_file,    // ours, for another file: kept for that file's own resume
};

Owner owner_of(const OpenFolder& folder, const std::string& part, const OpenFile& file,
               const std::string& validator) {
    const std::optional<std::string> note = read_note(folder, path_from_utf8(part), file);
    if (!note || !note->starts_with(note_marker)) {
        return Owner::someone_else;
    }
    const std::string_view noted = std::string_view(*note).substr(note_marker.size());
    if (noted.empty()) {
        return Owner::unknown_file;
    }
    return !validator.empty() && noted == validator ? Owner::same_file : Owner::other_file;
}

enum class Look { take, next, again, fail };

// Opens the candidate's .part, creating it when missing, and locks it.
Look open_part(const OpenFolder& folder, const std::string& part, std::optional<OpenFile>& file,
               bool& created, std::error_code& error) {
    const std::filesystem::path path = path_from_utf8(part);
    file = OpenFile::create_new(folder, path, error);
    created = file.has_value();
    if (!file) {
        if (error != std::errc::file_exists) {
            return Look::fail;
        }
        error.clear();
        file = OpenFile::open_existing(folder, path, error);
        if (!file) {
            // A link planted under the .part's name, a folder, a fifo: take the next name.
            const bool gone = error == std::errc::no_such_file_or_directory;
            error.clear();
            return gone ? Look::again : Look::next;
        }
    }
    // Busy: another download writes it; take the next name.
    if (!file->try_lock(error)) {
        return error ? Look::fail : Look::next;
    }
    // Gone or replaced between open and lock: its holder finished with it; look again.
    return file->is_named(folder, path) ? Look::take : Look::again;
}

}  // namespace

std::optional<PartFile> PartFile::claim(const OpenFolder& folder, std::string_view name,
                                        bool overwrite, const std::string& validator,
                                        std::error_code& error) {
    int retries = 0;
    for (int number = 0; number <= max_file_number; ++number) {
        const std::string candidate = numbered_file_name(name, number);
        if (!overwrite) {
            const std::optional<bool> exists =
                name_exists(folder, path_from_utf8(candidate), error);
            if (!exists) {
                return std::nullopt;
            }
            if (*exists) {
                continue;
            }
        }
        const std::string part = candidate + std::string(part_suffix);
        std::optional<OpenFile> file;
        bool created = false;
        const Look look = open_part(folder, part, file, created, error);
        if (look == Look::fail) {
            return std::nullopt;
        }
        if (look == Look::again && ++retries <= max_claim_retries) {
            --number;
        }
        if (look != Look::take) {
            continue;
        }
        std::optional<uint64_t> size = file->size(error);
        if (!size) {
            return std::nullopt;
        }
        const Owner owner =
            created ? Owner::unknown_file : owner_of(folder, part, *file, validator);
        if (owner == Owner::someone_else || owner == Owner::other_file) {
            continue;
        }
        PartFile claimed(folder, candidate, std::move(*file), *size);
        claimed.validator_ = validator;
        if (owner == Owner::unknown_file && !claimed.start_over(validator)) {
            error = claimed.error();
            return std::nullopt;
        }
        return claimed;
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

std::string PartFile::part_name() const {
    return name_ + std::string(part_suffix);
}

bool PartFile::start_over(const std::string& validator) {
    if (!file_.truncate(error_)) {
        return false;
    }
    size_ = 0;
    validator_ = validator;
    // Without a place for the note the bytes cannot be shown to be ours later: the .part is
    // then never resumed, which costs a restart and nothing else.
    std::error_code unnoted;
    write_note(*folder_, path_from_utf8(part_name()), file_, part_note(validator), unnoted);
    return true;
}

bool PartFile::append(std::string_view bytes) {
    if (!file_.append(bytes, error_)) {
        return false;
    }
    size_ += bytes.size();
    return true;
}

bool PartFile::complete(bool overwrite, std::error_code& error) {
    const std::filesystem::path part = path_from_utf8(part_name());
    remove_note(*folder_, part, file_);
    const std::string base = name_;
    for (int number = 0; number <= max_file_number; ++number) {
        const std::string candidate = number == 0 ? base : numbered_file_name(base, number);
        const std::filesystem::path target = path_from_utf8(candidate);
        if (overwrite && number == 0) {
            // What NAME is now may be replaced, unless it is a .part that a download holds;
            // the lock taken here keeps any download from claiming it until it is gone.
            std::error_code ignored;
            std::optional<OpenFile> existing = OpenFile::open_existing(*folder_, target, ignored);
            if (!existing || existing->try_lock(ignored)) {
                if (rename_replacing(*folder_, part, target, error)) {
                    return true;
                }
                return false;
            }
            continue;
        }
        // The name was free when claimed; a file that appeared since keeps its place.
        if (rename_no_replace(*folder_, part, target, error)) {
            name_ = candidate;
            return true;
        }
        if (error != std::errc::file_exists) {
            return false;
        }
        error.clear();
    }
    error = std::make_error_code(std::errc::file_exists);
    return false;
}

void PartFile::leave() {
    const std::filesystem::path part = path_from_utf8(part_name());
    std::error_code ignored;
    if (size_ == 0) {
        remove_note(*folder_, part, file_);
        remove_name(*folder_, part, ignored);
        return;
    }
    write_note(*folder_, part, file_, part_note(validator_), ignored);
}

}  // namespace vintrel
