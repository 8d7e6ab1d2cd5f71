// The file a download writes: NAME.part in the output folder, claimed under an exclusive lock
// so that no two downloads (in this process or another) write the same one, and renamed to
// NAME, without replacing anything unless asked (and never a .part in use), once complete.
//
// A .part carries a note of its own saying that this program wrote it and for which file (the
// server's validator, an ETag or Last-Modified). Only such a .part is ever resumed or written
// again; any other file of that name, the user's own NAME.part above all, is left alone and
// the next free name is taken, as for NAME itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vintrel/platform/Files.h"

namespace vintrel {

class PartFile {
public:
    // The first name of "NAME", "NAME (1)", ... that does not exist (any when `overwrite`) and
    // whose .part is free: missing (then created), or one this program wrote and no download
    // holds, either for the same file (same non-empty `validator`: kept for a resume) or for
    // no file it could tell (emptied). nullopt with `error` set when none can be had.
    static std::optional<PartFile> claim(const OpenFolder& folder, std::string_view name,
                                         bool overwrite, const std::string& validator,
                                         std::error_code& error);

    PartFile(PartFile&& other) noexcept = default;
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile() = default;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] std::string part_name() const;
    [[nodiscard]] uint64_t size() const { return size_; }

    // Empties the file and notes the file it now holds bytes of: the download starts over.
    bool start_over(const std::string& validator);
    // Appends all of `bytes`; false with error() set (no space, too large ...) otherwise.
    bool append(std::string_view bytes);
    [[nodiscard]] const std::error_code& error() const { return error_; }

    // Moves NAME.part to NAME, or to the next free number when NAME appeared meanwhile and
    // `overwrite` is false, or when NAME is a .part that a download holds; `name()` is the
    // final name afterwards.
    bool complete(bool overwrite, std::error_code& error);
    // Removes the .part when it holds nothing; otherwise notes it again as it now stands, for
    // a later resume. Once the download stops writing.
    void leave();

private:
    PartFile(const OpenFolder& folder, std::string name, OpenFile file, uint64_t size)
        : folder_(&folder), name_(std::move(name)), file_(std::move(file)), size_(size) {}

    const OpenFolder* folder_;
    std::string name_;
    OpenFile file_;
    uint64_t size_ = 0;
    std::string validator_;  // of the file whose bytes it holds
    std::error_code error_;
};

}  // namespace vintrel
