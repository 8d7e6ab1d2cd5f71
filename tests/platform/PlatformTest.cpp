// The platform layer on this system's real files and signals: what each file operation refuses,
// the lock, notes in both their places, and Ctrl-C.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "NoteStorage.h"
#include "vintrel/platform/Console.h"
#include "vintrel/platform/Files.h"

namespace vintrel {

namespace {

namespace fs = std::filesystem;

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vintrel-platform-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
        std::error_code error;
        folder_ = OpenFolder::open(path_, error);
        ASSERT_TRUE(folder_) << error.message();
    }
    void TearDown() override {
        keep_notes_beside_files(false);
        folder_.reset();
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] std::string content(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path path_;
    std::optional<OpenFolder> folder_;
};

TEST_F(PlatformFiles, CreateOpenLockAndRenameRefuseWhatTheyMust) {
    std::error_code error;
    std::ofstream(path_ / "taken") << "mine";
    fs::create_symlink(path_ / "taken", path_ / "link");
    fs::create_directory(path_ / "folder");
    for (const char* name : {"taken", "link"}) {
        SCOPED_TRACE(name);
        error.clear();
        EXPECT_FALSE(OpenFile::create_new(*folder_, name, error));
        EXPECT_EQ(error, std::errc::file_exists);
    }
    for (const char* name : {"link", "folder", "missing"}) {
        SCOPED_TRACE(name);
        error.clear();
        EXPECT_FALSE(OpenFile::open_existing(*folder_, name, error));
        EXPECT_TRUE(error);
    }

    std::optional<OpenFile> file = OpenFile::create_new(*folder_, "new", error);
    ASSERT_TRUE(file) << error.message();
    ASSERT_TRUE(file->try_lock(error));
    ASSERT_TRUE(file->append("abc", error));
    EXPECT_EQ(file->size(error), 3u);
    // A second opening of the same file, as another download would make, finds it busy.
    std::optional<OpenFile> again = OpenFile::open_existing(*folder_, "new", error);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->try_lock(error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(file->is_named(*folder_, "new"));
    EXPECT_FALSE(file->is_named(*folder_, "taken"));

    EXPECT_FALSE(rename_no_replace(*folder_, "new", "taken", error));
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(content("taken"), "mine");
    error.clear();
    EXPECT_TRUE(rename_no_replace(*folder_, "new", "moved", error)) << error.message();
    EXPECT_TRUE(file->is_named(*folder_, "moved"));
    EXPECT_EQ(name_exists(*folder_, "new", error), false);
    EXPECT_EQ(name_exists(*folder_, "link", error), true);  // the link itself, not its target
    EXPECT_TRUE(file->truncate(error));
    EXPECT_EQ(content("moved"), "");
}

// A note goes with its file in an extended attribute, or lives beside it where there are none;
// there it names the file as it was, is never written over a file that is not a note, and
// goes with remove_note.
TEST_F(PlatformFiles, NotesStayWithTheirFile) {
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside" : "attribute");
        keep_notes_beside_files(beside);
        std::error_code error;
        std::optional<OpenFile> file = OpenFile::create_new(*folder_, "f.part", error);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->append("bytes", error));
        // Where the file system has no extended attributes, the first round keeps the note
        // beside the file as well.
        ASSERT_TRUE(write_note(*folder_, "f.part", *file, "written by us", error))
            << error.message();
        EXPECT_EQ(read_note(*folder_, "f.part", *file), "written by us");
        if (beside) {
            EXPECT_TRUE(fs::exists(path_ / ".f.part.vintrel-note"));
            // Changed since the note: the note no longer speaks for it.
            ASSERT_TRUE(file->append("more", error));
            EXPECT_EQ(read_note(*folder_, "f.part", *file), std::nullopt);
            ASSERT_TRUE(write_note(*folder_, "f.part", *file, "again", error));
            EXPECT_EQ(read_note(*folder_, "f.part", *file), "again");
        }
        remove_note(*folder_, "f.part", *file);
        EXPECT_EQ(read_note(*folder_, "f.part", *file), std::nullopt);
        EXPECT_FALSE(fs::exists(path_ / ".f.part.vintrel-note"));
        fs::remove(path_ / "f.part");
    }
    keep_notes_beside_files(true);
    std::ofstream(path_ / ".g.part.vintrel-note") << "the user's own file";
    std::error_code error;
    std::optional<OpenFile> file = OpenFile::create_new(*folder_, "g.part", error);
    ASSERT_TRUE(file);
    EXPECT_FALSE(write_note(*folder_, "g.part", *file, "ours", error));
    EXPECT_EQ(read_note(*folder_, "g.part", *file), std::nullopt);
    remove_note(*folder_, "g.part", *file);
    EXPECT_EQ(content(".g.part.vintrel-note"), "the user's own file");
}

TEST(PlatformConsole, TheFirstCtrlCOnlySetsTheFlag) {
    static std::atomic<bool> flag{false};
    set_flag_on_interrupt(flag);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(flag.load());
    raise_open_file_limit();
    EXPECT_GT(terminal_columns(80), 0u);
}

}  // namespace

}  // namespace vintrel
