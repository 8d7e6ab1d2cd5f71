// download_file against the stand-in's file server: names, no overwrite, resume, faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "DownloadTestSupport.h"
#include "NoteStorage.h"
#include "ServiceStandIn.h"
#include "http/ExchangeRecorder.h"
#include "vintrel/download/FileDownload.h"

namespace vintrel {

namespace {

namespace fs = std::filesystem;

// The lines the fourth exchange of a resolution sends.
const std::vector<std::string> exchange_lines = {
    "Accept: */*",
    "Referer: https://127.0.0.1/file/?vt=sample-token",
    "Accept-Language: zh-cn",
    "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
    "Content-Type: application/x-www-form-urlencoded",
};

// Keeps what a download reports so a test can check the name, the resume offset and the total it
// announced. Each call overwrites the previous value, so after several fetches in one test the
// fields hold the latest download's.
class RecordingObserver : public DownloadObserver {
public:
    void started(const std::string& name, uint64_t resumed_from,
                 std::optional<uint64_t> total) override {
        started_name = name;
        started_from = resumed_from;
        started_total = total;
    }
    // Only the byte count is kept and the total is dropped. Each call replaces the last, so after
    // a fetch this holds the final count reported.
    void progressed(uint64_t bytes, std::optional<uint64_t>) override { last_bytes = bytes; }

    std::string started_name;
    // Stays 0, and started_total stays empty, until started is first called.
    uint64_t started_from = 0;
    std::optional<uint64_t> started_total;
    uint64_t last_bytes = 0;
};

// Each test gets its own ServiceStandIn, its own empty ScratchFolder and its own observer. Names
// and resume state never carry over between tests.
class FileDownloadTest : public ::testing::Test {
protected:
    // Appends `path` to the stand_in origin and always sends exchange_lines. It writes into the
    // scratch folder with no interrupt flag and reports to the fixture's observer, so the
    // observer's fields describe the last fetch made here.
    DownloadOutcome fetch(const std::string& path, bool overwrite = false) {
        return download_file({.address = stand_in.origin() + path,
                              .header_lines = exchange_lines,
                              .directory = folder.path(),
                              .overwrite = overwrite,
                              .interrupt = nullptr,
                              .observer = &observer});
    }

    // Leaves the .part of a download of `file` cut after `cut` bytes, as this program writes
    // it; the next fetch of `path` is then served `file` whole.
    void leave_part(const std::string& path, ServedFile file, uint64_t cut) {
        // The cut makes this first fetch fail partway, which leaves a .part written by
        // download_file itself rather than by the test. A failing ASSERT here ends only this
        // helper; the calling test goes on.
        file.cut_after_body_bytes = cut;
        stand_in.serve_file(path, file);
        ASSERT_EQ(fetch(path).result, DownloadResult::failed);
        // Dropping the cut and serving again means the caller's next fetch gets the whole file,
        // unless the caller serves something else first.
        file.cut_after_body_bytes.reset();
        stand_in.serve_file(path, file);
        // Clearing here means later request counts and indexes see only the caller's own fetch.
        // For example, the resume test expects exactly 2 requests and not 3.
        stand_in.server().clear_requests();
    }

    // Lists the folder's direct entries without recursing, sorted so comparisons don't depend on
    // directory order. A hidden note such as ".n.bin.part.vintrel-note" sorts before "n.bin.part"
    // because '.' comes before letters.
    [[nodiscard]] std::vector<std::string> names_in_folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ServiceStandIn stand_in;
    ScratchFolder folder;
    RecordingObserver observer;
};

// A strong ETag is served and the address carries a query. The query must reach the server in the
// target but must not appear in the saved name.
TEST_F(FileDownloadTest, SavesTheBytesSendingTheExchangeLines) {
    stand_in.serve_file("/d/file.bin", {.size = 300000, .etag = "\"v1\""});
    const DownloadOutcome outcome = fetch("/d/file.bin?sign=1");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "file.bin");
    EXPECT_EQ(outcome.file, folder.path() / "file.bin");
    EXPECT_EQ(outcome.size, 300000u);
    // served_bytes(300000) is the generated bytes 0 to 299999, so this checks every byte and the
    // length.
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(300000));
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"file.bin"});
    EXPECT_EQ(observer.started_name, "file.bin");
    EXPECT_EQ(observer.started_total, 300000u);

    // A fresh download with no .part makes exactly one request, with no ranged follow-up.
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/d/file.bin?sign=1");
    // The first header line, the Host line, is skipped. The rest must match exchange_lines in the
    // same order, because vector equality compares element by element.
    std::vector<std::string> lines(sent[0].header_lines.begin() + 1, sent[0].header_lines.end());
    EXPECT_EQ(lines, exchange_lines);  // after the Host line, exactly these
}

TEST_F(FileDownloadTest, NamesFromContentDispositionAndFromTheAddress) {
    struct Row {
        const char* path;
        std::vector<std::string> header_lines;
        const char* name;
    };
    // Rows cover these cases: a filename* value, percent-encoded UTF-8; a quoted plain name;
    // escaped bytes that are not UTF-8 but must still yield the listed name; a name decoded from
    // the address; directory parts cut to the last component; a leading dot dropped; ".." and an
    // empty last segment both falling back to "download"; and control bytes replaced. For example,
    // "a\x1b[31m\x07.txt" becomes "a_[31m_.txt", with ESC and BEL each turned to '_'.
    const std::vector<Row> rows = {
        {"/n/1",
         {"Content-Disposition: attachment; filename*=UTF-8''%E6%A0%B7%E6%9C%AC.zip"},
         "样本.zip"},
        {"/n/2",
         {"Content-Disposition: attachment; filename=\"plain name.txt\""},
         "plain name.txt"},
        {"/n/3",
         {"Content-Disposition: attachment; filename=\"\xD1\xF9\xB1\xBE.rar\""},
         "样本.rar"},
        {"/n/%E6%96%87%E4%BB%B6.iso", {}, "文件.iso"},
        {"/n/5", {"Content-Disposition: attachment; filename=\"../../../etc/passwd\""}, "passwd"},
        {"/n/6", {"Content-Disposition: attachment; filename=\".bashrc\""}, "bashrc"},
        {"/n/7", {"Content-Disposition: attachment; filename=\"..\""}, "download"},
        {"/n/8",
         {"Content-Disposition: attachment; filename=\"a\x1b[31m\x07.txt\""},
         "a_[31m_.txt"},
        {"/n/%2E%2E%2F%2E%2E%2Fescape", {}, "escape"},
        {"/n/", {}, "download"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string path = std::string(row.path);
        // The file is served under the path up to the first '?'. No row has one, so the whole path
        // is used.
        stand_in.serve_file(path.substr(0, path.find('?')),
                            {.size = 10, .header_lines = row.header_lines});
        const DownloadOutcome outcome = fetch(row.path);
        ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
        EXPECT_EQ(outcome.name, row.name);
        EXPECT_EQ(outcome.file.parent_path(), folder.path());
        // Reading the file under the expected name proves it landed directly in the scratch folder
        // and not where a "../" in the name pointed.
        EXPECT_EQ(file_bytes(folder.path() / row.name), served_bytes(10));
        // Removing the file matters because two rows expect "download". Without this, the last row
        // would get "download (1)", and the final check for an empty folder would fail.
        fs::remove(folder.path() / row.name);
    }
    EXPECT_TRUE(names_in_folder().empty());
}

// Both "a.txt" and "a (1).txt" already exist, so the first fetch takes "a (2).txt" and the next
// one "a (3).txt". The number goes before the extension, and the user's files keep their contents.
TEST_F(FileDownloadTest, NeverOverwritesUnlessAsked) {
    stand_in.serve_file("/d/a.txt", {.size = 5});
    {
        std::ofstream(folder.path() / "a.txt") << "mine";
        std::ofstream(folder.path() / "a (1).txt") << "mine too";
    }
    DownloadOutcome outcome = fetch("/d/a.txt");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "a (2).txt");
    outcome = fetch("/d/a.txt");
    EXPECT_EQ(outcome.name, "a (3).txt");
    EXPECT_EQ(file_bytes(folder.path() / "a.txt"), "mine");
    EXPECT_EQ(file_bytes(folder.path() / "a (1).txt"), "mine too");
    EXPECT_EQ(file_bytes(folder.path() / "a (3).txt"), served_bytes(5));

    // With overwrite the plain name is used again and the user's "a.txt" is replaced by the served
    // bytes.
    outcome = fetch("/d/a.txt", /*overwrite=*/true);
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "a.txt");
    EXPECT_EQ(file_bytes(folder.path() / "a.txt"), served_bytes(5));
}

// A symlink sits where the download's .part would go. The download must not write through it. It
// treats the name as taken and finishes as "b (1).bin", so the link's target still reads "keep".
TEST_F(FileDownloadTest, ALinkPlantedAsThePartIsNotFollowed) {
    stand_in.serve_file("/d/b.bin", {.size = 8});
    const fs::path victim = folder.path() / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, folder.path() / "b.bin.part");
    const DownloadOutcome outcome = fetch("/d/b.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "b (1).bin");
    EXPECT_EQ(file_bytes(victim), "keep");
}

TEST_F(FileDownloadTest, ACutDownloadKeepsItsPartAndResumesFromIt) {
    // 1 << 20 is 1048576, the figure the failure reason below reports.
    constexpr uint64_t size = 1 << 20;
    constexpr uint64_t cut = 300000;
    ServedFile file{.size = size, .etag = "\"abc\"", .cut_after_body_bytes = cut};
    stand_in.serve_file("/d/big.bin", file);
    DownloadOutcome outcome = fetch("/d/big.bin");
    ASSERT_EQ(outcome.result, DownloadResult::failed);
    // The reason gives both the bytes received and the size the server announced.
    EXPECT_EQ(outcome.reason, "connection cut after 300000 bytes of 1048576");
    // On failure, outcome.file points at the kept .part, which holds exactly the first 300000
    // served bytes.
    EXPECT_EQ(outcome.file, folder.path() / "big.bin.part");
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(cut));

    // The cut is dropped and the old requests are cleared, so the second fetch sees a full file
    // and only its own requests are counted.
    file.cut_after_body_bytes.reset();
    stand_in.serve_file("/d/big.bin", file);
    stand_in.server().clear_requests();
    outcome = fetch("/d/big.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "big.bin");
    // The resume offset equals the .part's length and is reported both in the outcome and to the
    // observer's started call.
    EXPECT_EQ(outcome.resumed_from, cut);
    EXPECT_EQ(observer.started_from, cut);
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(size));
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"big.bin"});

    // One look at the file, then the rest of it by range, on the validator.
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    // Both requests belong to the second fetch, since the first fetch's requests were cleared.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Range"), std::nullopt);
    // The range is open-ended from the .part's 300000 bytes. If-Range carries the strong ETag,
    // which asks for a full reply if the file changed.
    EXPECT_EQ(sent[1].header("Range"), "bytes=300000-");
    EXPECT_EQ(sent[1].header("If-Range"), "\"abc\"");
}

// In each row the .part can't be continued: ranges are off, there is no validator, there is only a
// weak W/ ETag, or the file shrank to 100 bytes, below the 1000 already held. The download then
// restarts from byte 0 under the same name.
TEST_F(FileDownloadTest, OurPartThatCannotBeResumedStartsOverInPlace) {
    struct Row {
        const char* why;
        ServedFile first;
        ServedFile then;
    };
    const std::vector<Row> rows = {
        {"no ranges",
         {.size = 4000, .etag = "\"v\""},
         {.size = 4000, .etag = "\"v\"", .ranges = false}},
        {"no validator", {.size = 4000}, {.size = 4000}},
        {"weak validator only",
         {.size = 4000, .etag = "W/\"v\""},
         {.size = 4000, .etag = "W/\"v\""}},
        {"part longer than the file",
         {.size = 4000, .etag = "\"v\""},
         {.size = 100, .etag = "\"v\""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Each row first leaves a 1000-byte .part of row.first, then serves row.then for the fetch
        // under test.
        leave_part("/d/c.bin", row.first, 1000);
        stand_in.serve_file("/d/c.bin", row.then);
        const DownloadOutcome outcome = fetch("/d/c.bin");
        ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
        EXPECT_EQ(outcome.name, "c.bin");
        EXPECT_EQ(outcome.resumed_from, 0u);
        // The expected bytes follow row.then.size, for example 100 in the last row, so no stale
        // tail of the old .part may remain.
        EXPECT_EQ(file_bytes(folder.path() / "c.bin"), served_bytes(row.then.size));
        // Only c.bin remains, so the restart reused the .part rather than leaving it beside a new
        // one.
        EXPECT_EQ(names_in_folder(), std::vector<std::string>{"c.bin"});
        // Without this removal, the next row's download would find c.bin taken and finish as "c
        // (1).bin".
        fs::remove(folder.path() / "c.bin");
    }
}

// A .part this program cannot show it wrote is the user's: never emptied, appended to or
// renamed, even with overwrite; the download takes the next free name, as for NAME itself.
TEST_F(FileDownloadTest, TheUsersOwnPartIsNeverTouched) {
    // 1000 bytes that download_file did not write, so it has no record of this .part.
    const std::string mine = std::string(1000, '?');
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "no overwrite");
        // Recreated on every pass (ofstream truncates). The requests are cleared so the
        // single-request check counts only this fetch.
        std::ofstream(folder.path() / "c.bin.part") << mine;
        stand_in.serve_file("/d/c.bin", {.size = 4000, .etag = "\"v\""});
        stand_in.server().clear_requests();
        const DownloadOutcome outcome = fetch("/d/c.bin", overwrite);
        ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
        // The user's .part blocks the name "c.bin", so even with overwrite the download moves to
        // the next number.
        EXPECT_EQ(outcome.name, "c (1).bin");
        EXPECT_EQ(outcome.resumed_from, 0u);
        EXPECT_EQ(file_bytes(outcome.file), served_bytes(4000));
        EXPECT_EQ(file_bytes(folder.path() / "c.bin.part"), mine);
        // A single, unranged request shows the user's bytes were never taken as a starting point.
        EXPECT_EQ(stand_in.server().request_count(), 1u);  // no ranged request
        // Removing the result lets the second pass again expect "c (1).bin".
        fs::remove(outcome.file);
    }
}

// Two files of one name: a .part of the first is never continued with the second's bytes,
// whether the first had no validator or another one; a .part of a file that had one waits for
// that file's own resume.
TEST_F(FileDownloadTest, APartIsResumedOnlyForTheFileItHolds) {
    // Phase one: the .part came from a file with no validator. The file now has one, so the
    // download restarts with one request and no Range. It reuses the .part's name, since nothing
    // is left behind to block later phases.
    leave_part("/d/e.bin", {.size = 5000}, 2000);
    stand_in.serve_file("/d/e.bin", {.size = 5000, .etag = "\"new\""});
    DownloadOutcome outcome = fetch("/d/e.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.resumed_from, 0u);
    ASSERT_EQ(stand_in.server().request_count(), 1u);
    EXPECT_EQ(stand_in.server().requests()[0].header("Range"), std::nullopt);
    fs::remove(outcome.file);

    // Phase two: the .part holds a file with ETag "old", but the server now has "new". The .part
    // is kept for its own file, and the download takes "e (1).bin".
    leave_part("/d/e.bin", {.size = 5000, .etag = "\"old\""}, 2000);
    stand_in.serve_file("/d/e.bin", {.size = 5000, .etag = "\"new\""});
    outcome = fetch("/d/e.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "e (1).bin");
    EXPECT_EQ(outcome.resumed_from, 0u);
    // The kept .part still holds the 2000 bytes it had before the "new" download ran.
    EXPECT_EQ(file_bytes(folder.path() / "e.bin.part"), served_bytes(2000));

    // Phase three: serving "old" again resumes that kept .part from 2000. "e.bin" is free, because
    // phase two used "e (1).bin".
    stand_in.serve_file("/d/e.bin", {.size = 5000, .etag = "\"old\""});
    outcome = fetch("/d/e.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "e.bin");
    EXPECT_EQ(outcome.resumed_from, 2000u);
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(5000));
}

// Where the file system keeps no extended attributes, the .part's note lives in a file beside
// it: a resume still works, the note names that very .part (a file put in its place later is
// not taken for it), and it goes when the download completes.
TEST_F(FileDownloadTest, WithoutExtendedAttributesTheNoteLivesBesideThePart) {
    // Makes notes go to a file beside the .part. It is set back right after the last fetch, ahead
    // of that fetch's assertions.
    keep_notes_beside_files(true);
    leave_part("/d/n.bin", {.size = 6000, .etag = "\"n\""}, 1500);
    // The note is named as a hidden file: '.' plus the .part's name plus ".vintrel-note".
    EXPECT_EQ(names_in_folder(),
              (std::vector<std::string>{".n.bin.part.vintrel-note", "n.bin.part"}));
    DownloadOutcome outcome = fetch("/d/n.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.resumed_from, 1500u);
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(6000));
    // After completing, only the finished file remains; both the .part and its note are gone.
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"n.bin"});
    fs::remove(outcome.file);

    // A second .part is left with its note, then swapped for another file of the same 1500 bytes.
    // Equal length shows the note's match rests on more than size.
    leave_part("/d/n.bin", {.size = 6000, .etag = "\"n\""}, 1500);
    fs::remove(folder.path() / "n.bin.part");
    std::ofstream(folder.path() / "n.bin.part") << std::string(1500, '?');
    outcome = fetch("/d/n.bin");
    keep_notes_beside_files(false);
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    // The swapped-in file is treated as the user's: it is left as is, and the download goes to "n
    // (1).bin".
    EXPECT_EQ(outcome.name, "n (1).bin");
    EXPECT_EQ(outcome.resumed_from, 0u);
    EXPECT_EQ(file_bytes(folder.path() / "n.bin.part"), std::string(1500, '?'));
}

// After the cut first fetch, the override answers any ranged request with the whole 6000 bytes.
// Requests without Range fall through to normal serving.
TEST_F(FileDownloadTest, AResumeAnsweredInFullStartsOver) {
    // The server keeps the validator but ignores If-Range's range: a 200 with the whole file.
    ServedFile file{.size = 6000, .etag = "\"same\"", .cut_after_body_bytes = 1000};
    stand_in.serve_file("/d/f.bin", file);
    ASSERT_EQ(fetch("/d/f.bin").result, DownloadResult::failed);
    stand_in.set_override([](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
        if (!request.header("Range")) {
            return std::nullopt;
        }
        LoopbackReply reply;
        reply.header_lines = {"Accept-Ranges: bytes", "ETag: \"same\""};
        reply.generated_body_bytes = 6000;
        return reply;
    });
    // Served again without the cut. The first serve still had it.
    stand_in.serve_file("/d/f.bin", {.size = 6000, .etag = "\"same\""});
    const DownloadOutcome outcome = fetch("/d/f.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    // If the full reply had been appended to the 1000-byte .part, the file would hold 7000 bytes.
    // The byte check proves the .part was started over.
    EXPECT_EQ(outcome.resumed_from, 0u);
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(6000));
}

// The ranged request asks from byte 700 of a 700-byte file. That answer must be taken as proof the
// .part is complete, so the .part is renamed, with resumed_from 700 and no body bytes needed.
TEST_F(FileDownloadTest, AWholePartIsRenamedOnA416) {
    // The file was 1400 bytes when the .part got 700; now it is those 700, unchanged.
    leave_part("/d/g.bin", {.size = 1400, .last_modified = "Sat, 01 Aug 2026 00:00:00 GMT"}, 700);
    stand_in.serve_file("/d/g.bin",
                        {.size = 700, .last_modified = "Sat, 01 Aug 2026 00:00:00 GMT"});
    const DownloadOutcome outcome = fetch("/d/g.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.resumed_from, 700u);
    EXPECT_EQ(file_bytes(folder.path() / "g.bin"), served_bytes(700));
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 2u);
    // With no ETag served, If-Range carries the Last-Modified value instead.
    EXPECT_EQ(sent[1].header("If-Range"), "Sat, 01 Aug 2026 00:00:00 GMT");
}

TEST_F(FileDownloadTest, FailuresKeepThePartAndSayWhy) {
    // A resume whose range comes short of what its Content-Range announced.
    leave_part("/d/h.bin", {.size = 9000, .etag = "\"h\""}, 1000);
    // The short ranged reply grows the .part from 1000 to 5000 bytes. The reason's count matches
    // the .part's whole length, including the resumed bytes, set against the announced 9000.
    stand_in.serve_file("/d/h.bin", {.size = 9000, .etag = "\"h\"", .short_range = true});
    DownloadOutcome outcome = fetch("/d/h.bin");
    ASSERT_EQ(outcome.result, DownloadResult::failed);
    EXPECT_EQ(outcome.reason, "size mismatch: 5000 bytes arrived, the server announced 9000");
    EXPECT_EQ(outcome.file, folder.path() / "h.bin.part");
    // The bytes that did arrive are kept, so a later resume can go on from 5000.
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(5000));

    // An error status on the resume leaves the .part as it was.
    stand_in.serve_file("/d/h.bin", {.size = 9000, .etag = "\"h\""});
    // Only ranged requests get 503. The unranged first look still succeeds, so the failure happens
    // on the resume itself. The override stays set for the rest of this test.
    stand_in.set_override([](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
        if (!request.header("Range")) {
            return std::nullopt;
        }
        LoopbackReply reply;
        reply.status = 503;
        return reply;
    });
    outcome = fetch("/d/h.bin");
    ASSERT_EQ(outcome.result, DownloadResult::failed);
    EXPECT_EQ(outcome.reason, "HTTP status 503");
    // The error left the .part byte for byte as it was.
    EXPECT_EQ(file_bytes(folder.path() / "h.bin.part"), served_bytes(5000));

    // An error status before any byte makes no file at all.
    stand_in.serve_file("/d/gone.bin", {.status = 404});
    outcome = fetch("/d/gone.bin");
    ASSERT_EQ(outcome.result, DownloadResult::failed);
    EXPECT_EQ(outcome.reason, "HTTP status 404");
    // When no byte was written, outcome.file is an empty path, and the folder still holds only the
    // earlier .part.
    EXPECT_EQ(outcome.file, fs::path());
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"h.bin.part"});
}

TEST_F(FileDownloadTest, RedirectsAreFollowedButNeverFromHttpsToHttp) {
    // The name comes from the final address: its percent-encoded path is decoded and its query is
    // dropped.
    stand_in.serve_file("/r/start", {.redirect_to = "/r/%E7%9B%AE%E6%A0%87.bin?x=1"});
    // The target is served under its path without the query, which the stand_in matches on.
    stand_in.serve_file("/r/%E7%9B%AE%E6%A0%87.bin", {.size = 3});
    DownloadOutcome outcome = fetch("/r/start");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "目标.bin");

    // The stand_in origin is https here, as the expected reason shows, so this hop to http is
    // refused.
    stand_in.serve_file("/r/down", {.redirect_to = "http://127.0.0.1:1/plain.bin"});
    outcome = fetch("/r/down");
    ASSERT_EQ(outcome.result, DownloadResult::failed);
    EXPECT_EQ(outcome.reason, "a redirect from https to http, not followed");

    stand_in.serve_file("/r/away", {.redirect_to = "ftp://127.0.0.1/file.bin"});
    outcome = fetch("/r/away");
    EXPECT_EQ(outcome.reason, "a redirect to an address that is not http or https");

    // A target that redirects to itself keeps going until the redirect limit ends the download.
    stand_in.serve_file("/r/loop", {.redirect_to = "/r/loop"});
    outcome = fetch("/r/loop");
    EXPECT_EQ(outcome.reason, "too many redirects");
    // Only the one successful redirect left a file, so none of the three failures wrote anything.
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"目标.bin"});
}

TEST_F(FileDownloadTest, AnInterruptStopsTheTransferAndKeepsThePart) {
    // Trickling 4096 bytes every 20 ms keeps the 1 MiB transfer running long enough to be stopped
    // partway.
    stand_in.serve_file("/d/slow.bin", {.size = 1 << 20,
                                        .etag = "\"s\"",
                                        .trickle_bytes = 4096,
                                        .trickle_delay = std::chrono::milliseconds(20)});
    // The flag is passed to download_file by pointer and set from the observer's progress call.
    std::atomic<bool> interrupt{false};
    class StopAfterBytes : public DownloadObserver {
    public:
        explicit StopAfterBytes(std::atomic<bool>& flag) : flag_(flag) {}
        void started(const std::string&, uint64_t, std::optional<uint64_t>) override {}
        void progressed(uint64_t bytes, std::optional<uint64_t>) override {
            // 16384 is four trickle chunks. The flag goes up only once at least that many bytes
            // have been reported.
            if (bytes >= 16384) {
                flag_ = true;
            }
        }

    private:
        std::atomic<bool>& flag_;
    } stopper(interrupt);
    const DownloadOutcome outcome = download_file({.address = stand_in.origin() + "/d/slow.bin",
                                                   .header_lines = exchange_lines,
                                                   .directory = folder.path(),
                                                   .overwrite = false,
                                                   .interrupt = &interrupt,
                                                   .observer = &stopper});
    ASSERT_EQ(outcome.result, DownloadResult::interrupted);
    EXPECT_EQ(outcome.file, folder.path() / "slow.bin.part");
    // The size is at least 16384 because the flag rises only after that much arrived, and less
    // than the whole file because the transfer stopped early.
    EXPECT_GE(outcome.size, 16384u);
    EXPECT_LT(outcome.size, uint64_t{1} << 20);
    // The .part holds exactly the bytes counted in outcome.size, in order from the start.
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(outcome.size));
}

TEST_F(FileDownloadTest, DownloadsOnSeveralThreadsNeverShareAFile) {
    // Trickling keeps the four transfers overlapping in time, so they compete for the same names.
    stand_in.serve_file("/d/same.bin", {.size = 200000,
                                        .etag = "\"t\"",
                                        .trickle_bytes = 16384,
                                        .trickle_delay = std::chrono::milliseconds(5)});
    constexpr size_t count = 4;
    // Sized up front so that each thread writes only its own slot and the vector never reallocates
    // during the writes.
    std::vector<DownloadOutcome> outcomes(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        // i is captured by value so that each thread keeps its own index after the loop moves on.
        threads.emplace_back([&, i] {
            outcomes[i] = download_file({.address = stand_in.origin() + "/d/same.bin",
                                         .header_lines = exchange_lines,
                                         .directory = folder.path(),
                                         .overwrite = false,
                                         .interrupt = nullptr,
                                         .observer = nullptr});
        });
    }
    // Every thread is joined before any outcome is read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const DownloadOutcome& outcome : outcomes) {
        ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
        EXPECT_EQ(file_bytes(outcome.file), served_bytes(200000));
    }
    // Which thread gets which name is not fixed, so only the sorted set is checked. "same (" sorts
    // before "same.bin" because a space comes before '.'.
    EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"same (1).bin", "same (2).bin",
                                                           "same (3).bin", "same.bin"}));
}

// With overwrite, one download's final name never replaces another's .part while that one is
// being written: a file named "x.part" finishes beside the live .part of a file named "x".
TEST_F(FileDownloadTest, AFinalNameNeverReplacesAPartInUse) {
    // The second file's plain name, "x.part", is the same as the first download's .part name.
    stand_in.serve_file("/d/x", {.size = 300000, .etag = "\"x\""});
    stand_in.serve_file("/d/x.part", {.size = 1000});
    // The first download waits, its .part open and held, until the second is over.
    std::promise<void> writing;
    std::promise<void> second_done;
    // A shared_future lets Holder keep its own copy to wait on while this thread keeps the
    // promise.
    std::shared_future<void> release = second_done.get_future().share();
    class Holder : public DownloadObserver {
    public:
        Holder(std::promise<void>& writing, std::shared_future<void> release)
            : writing_(writing), release_(std::move(release)) {}
        void started(const std::string&, uint64_t, std::optional<uint64_t>) override {}
        void progressed(uint64_t bytes, std::optional<uint64_t>) override {
            // told_ makes set_value run once. A second call on the same promise would throw.
            if (bytes > 0 && !told_) {
                told_ = true;
                writing_.set_value();
                release_.wait();
            }
        }

    private:
        std::promise<void>& writing_;
        std::shared_future<void> release_;
        bool told_ = false;
    } holder(writing, release);
    DownloadOutcome first;
    std::thread first_thread([&] {
        first = download_file({.address = stand_in.origin() + "/d/x",
                               .directory = folder.path(),
                               .overwrite = true,
                               .observer = &holder});
    });
    // Waits until the first download has written bytes into x.part.
    writing.get_future().wait();
    // Even with overwrite, the live x.part blocks that name, so the second download must finish as
    // "x (1).part".
    const DownloadOutcome second = fetch("/d/x.part", /*overwrite=*/true);
    // The first download is released only after the second is over, and it is joined before its
    // outcome is read.
    second_done.set_value();
    first_thread.join();
    ASSERT_EQ(second.result, DownloadResult::complete) << second.reason;
    EXPECT_EQ(second.name, "x (1).part");
    EXPECT_EQ(file_bytes(second.file), served_bytes(1000));
    ASSERT_EQ(first.result, DownloadResult::complete) << first.reason;
    EXPECT_EQ(first.name, "x");
    EXPECT_EQ(file_bytes(first.file), served_bytes(300000));
}

// A download goes out like every other exchange: within the caller's time-out, through the
// caller's proxy, and reported to the exchange watch.
TEST_F(FileDownloadTest, TheRequestSettingsReachTheDownload) {
    // This reply holds after 0 bytes, so only the 1-second timeout in the settings can end the
    // download.
    stand_in.set_override([](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
        if (request.target != "/d/silent.bin") {
            return std::nullopt;
        }
        LoopbackReply reply;
        reply.hold_after_bytes = 0;
        return reply;
    });
    DownloadOutcome outcome = download_file({.address = stand_in.origin() + "/d/silent.bin",
                                             .directory = folder.path(),
                                             .settings = {.timeout_seconds = 1}});
    ASSERT_EQ(outcome.result, DownloadResult::failed);
    EXPECT_TRUE(outcome.reason.starts_with("timed out")) << outcome.reason;

    // A plain-transport server answers every request with a fixed body. It acts as the proxy.
    LoopbackServer proxy(
        [](const LoopbackRequest&) {
            LoopbackReply reply;
            reply.body = "through the proxy";
            return reply;
        },
        LoopbackServer::Transport::plain);
    ASSERT_TRUE(proxy.running());
    // The recorder is created before the download so that this exchange is recorded.
    ExchangeRecorder recorder;
    RequestSettings settings;
    settings.proxy_address = Text("127.0.0.1:" + std::to_string(proxy.port()));
    // The address's host is never reached directly. The only way to complete is through the proxy,
    // which receives the full address as its request target.
    outcome = download_file({.address = "http://files.example.invalid/p.txt",
                             .directory = folder.path(),
                             .settings = settings});
    const std::vector<ExchangeRecord> records = recorder.records();
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(file_bytes(outcome.file), "through the proxy");
    ASSERT_EQ(proxy.request_count(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://files.example.invalid/p.txt");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, 200);
    // 17 is the length of "through the proxy".
    EXPECT_EQ(records[0].body_bytes, 17);
}

// Each case is refused before any connection: a non-http scheme, a header line containing CR LF,
// and a folder that does not exist.
TEST_F(FileDownloadTest, BadInputFailsBeforeAnyRequest) {
    DownloadOutcome outcome = download_file({.address = "file:///etc/passwd",
                                             .header_lines = {},
                                             .directory = folder.path(),
                                             .overwrite = false,
                                             .interrupt = nullptr,
                                             .observer = nullptr});
    EXPECT_EQ(outcome.reason, "not an http or https address");
    outcome = download_file({.address = stand_in.origin() + "/d/x",
                             .header_lines = {"X-Bad: a\r\nInjected: b"},
                             .directory = folder.path(),
                             .overwrite = false,
                             .interrupt = nullptr,
                             .observer = nullptr});
    EXPECT_EQ(outcome.reason, "a request header line holds a line break");
    outcome = download_file({.address = stand_in.origin() + "/d/x",
                             .header_lines = {},
                             .directory = folder.path() / "missing",
                             .overwrite = false,
                             .interrupt = nullptr,
                             .observer = nullptr});
    // Only the start of this reason is fixed here.
    EXPECT_TRUE(outcome.reason.starts_with("cannot open the folder")) << outcome.reason;
    // The count covers all three calls, so none of them reached the server.
    EXPECT_EQ(stand_in.server().request_count(), 0u);
}

}  // namespace

}  // namespace vintrel
