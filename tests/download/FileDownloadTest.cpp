// download_file against the stand-in's file server: names, no overwrite, resume, faults.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DownloadTestSupport.h"
#include "ServiceStandIn.h"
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

class RecordingObserver : public DownloadObserver {
public:
    void started(const std::string& name, uint64_t resumed_from,
                 std::optional<uint64_t> total) override {
        started_name = name;
        started_from = resumed_from;
        started_total = total;
    }
    void progressed(uint64_t bytes, std::optional<uint64_t>) override { last_bytes = bytes; }

    std::string started_name;
    uint64_t started_from = 0;
    std::optional<uint64_t> started_total;
    uint64_t last_bytes = 0;
};

class FileDownloadTest : public ::testing::Test {
protected:
    DownloadOutcome fetch(const std::string& path, bool overwrite = false) {
        return download_file({.address = stand_in.origin() + path,
                              .header_lines = exchange_lines,
                              .directory = folder.path(),
                              .overwrite = overwrite,
                              .interrupt = nullptr,
                              .observer = &observer});
    }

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

TEST_F(FileDownloadTest, SavesTheBytesSendingTheExchangeLines) {
    stand_in.serve_file("/d/file.bin", {.size = 300000, .etag = "\"v1\""});
    const DownloadOutcome outcome = fetch("/d/file.bin?sign=1");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "file.bin");
    EXPECT_EQ(outcome.file, folder.path() / "file.bin");
    EXPECT_EQ(outcome.size, 300000u);
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(300000));
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"file.bin"});
    EXPECT_EQ(observer.started_name, "file.bin");
    EXPECT_EQ(observer.started_total, 300000u);

    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/d/file.bin?sign=1");
    std::vector<std::string> lines(sent[0].header_lines.begin() + 1, sent[0].header_lines.end());
    EXPECT_EQ(lines, exchange_lines);  // after the Host line, exactly these
}

TEST_F(FileDownloadTest, NamesFromContentDispositionAndFromTheAddress) {
    struct Row {
        const char* path;
        std::vector<std::string> header_lines;
        const char* name;
    };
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
        stand_in.serve_file(path.substr(0, path.find('?')),
                            {.size = 10, .header_lines = row.header_lines});
        const DownloadOutcome outcome = fetch(row.path);
        ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
        EXPECT_EQ(outcome.name, row.name);
        EXPECT_EQ(outcome.file.parent_path(), folder.path());
        EXPECT_EQ(file_bytes(folder.path() / row.name), served_bytes(10));
        fs::remove(folder.path() / row.name);
    }
    EXPECT_TRUE(names_in_folder().empty());
}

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

    outcome = fetch("/d/a.txt", /*overwrite=*/true);
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "a.txt");
    EXPECT_EQ(file_bytes(folder.path() / "a.txt"), served_bytes(5));
}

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
    constexpr uint64_t size = 1 << 20;
    constexpr uint64_t cut = 300000;
    ServedFile file{.size = size, .etag = "\"abc\"", .cut_after_body_bytes = cut};
    stand_in.serve_file("/d/big.bin", file);
    DownloadOutcome outcome = fetch("/d/big.bin");
    ASSERT_EQ(outcome.result, DownloadResult::failed);
    EXPECT_EQ(outcome.reason, "connection cut after 300000 bytes of 1048576");
    EXPECT_EQ(outcome.file, folder.path() / "big.bin.part");
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(cut));

    file.cut_after_body_bytes.reset();
    stand_in.serve_file("/d/big.bin", file);
    stand_in.server().clear_requests();
    outcome = fetch("/d/big.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "big.bin");
    EXPECT_EQ(outcome.resumed_from, cut);
    EXPECT_EQ(observer.started_from, cut);
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(size));
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"big.bin"});

    // One look at the file, then the rest of it by range, on the validator.
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Range"), std::nullopt);
    EXPECT_EQ(sent[1].header("Range"), "bytes=300000-");
    EXPECT_EQ(sent[1].header("If-Range"), "\"abc\"");
}

TEST_F(FileDownloadTest, APartThatCannotBeResumedStartsOver) {
    struct Row {
        const char* why;
        ServedFile file;
    };
    const std::vector<Row> rows = {
        {"no ranges", {.size = 4000, .etag = "\"v\"", .ranges = false}},
        {"no validator", {.size = 4000}},
        {"weak validator only", {.size = 4000, .etag = "W/\"v\""}},
        {"part longer than the file", {.size = 100, .etag = "\"v\""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        std::ofstream(folder.path() / "c.bin.part") << std::string(1000, '?');
        stand_in.serve_file("/d/c.bin", row.file);
        const DownloadOutcome outcome = fetch("/d/c.bin");
        ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
        EXPECT_EQ(outcome.resumed_from, 0u);
        EXPECT_EQ(file_bytes(folder.path() / "c.bin"), served_bytes(row.file.size));
        fs::remove(folder.path() / "c.bin");
    }
}

// Whether the folder's file system keeps the extended attributes a .part remembers its
// validator in.
bool keeps_attributes(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    std::ofstream(probe) << "x";
    const bool kept = setxattr(probe.c_str(), "user.vintrel.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return kept;
}

TEST_F(FileDownloadTest, AFileThatChangedIsFetchedWhole) {
    if (!keeps_attributes(folder.path())) {
        GTEST_SKIP() << "no extended attributes here: a .part cannot remember its validator";
    }
    ServedFile file{.size = 5000, .etag = "\"old\"", .cut_after_body_bytes = 2000};
    stand_in.serve_file("/d/e.bin", file);
    ASSERT_EQ(fetch("/d/e.bin").result, DownloadResult::failed);

    // The .part remembers "old"; the server now has "new" and the same size.
    file = {.size = 5000, .etag = "\"new\""};
    stand_in.serve_file("/d/e.bin", file);
    stand_in.server().clear_requests();
    const DownloadOutcome outcome = fetch("/d/e.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.resumed_from, 0u);
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(5000));
}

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
    stand_in.serve_file("/d/f.bin", {.size = 6000, .etag = "\"same\""});
    const DownloadOutcome outcome = fetch("/d/f.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.resumed_from, 0u);
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(6000));
}

TEST_F(FileDownloadTest, AWholePartIsRenamedOnA416) {
    std::ofstream(folder.path() / "g.bin.part") << served_bytes(700);
    stand_in.serve_file("/d/g.bin",
                        {.size = 700, .last_modified = "Sat, 01 Aug 2026 00:00:00 GMT"});
    const DownloadOutcome outcome = fetch("/d/g.bin");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.resumed_from, 700u);
    EXPECT_EQ(file_bytes(folder.path() / "g.bin"), served_bytes(700));
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("If-Range"), "Sat, 01 Aug 2026 00:00:00 GMT");
}

TEST_F(FileDownloadTest, FailuresKeepThePartAndSayWhy) {
    // A resume whose range comes short of what its Content-Range announced.
    std::ofstream(folder.path() / "h.bin.part") << served_bytes(1000);
    stand_in.serve_file("/d/h.bin", {.size = 9000, .etag = "\"h\"", .short_range = true});
    DownloadOutcome outcome = fetch("/d/h.bin");
    ASSERT_EQ(outcome.result, DownloadResult::failed);
    EXPECT_EQ(outcome.reason, "size mismatch: 5000 bytes arrived, the server announced 9000");
    EXPECT_EQ(outcome.file, folder.path() / "h.bin.part");
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(5000));

    // An error status on the resume leaves the .part as it was.
    stand_in.serve_file("/d/h.bin", {.size = 9000, .etag = "\"h\""});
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
    EXPECT_EQ(file_bytes(folder.path() / "h.bin.part"), served_bytes(5000));

    // An error status before any byte makes no file at all.
    stand_in.serve_file("/d/gone.bin", {.status = 404});
    outcome = fetch("/d/gone.bin");
    ASSERT_EQ(outcome.result, DownloadResult::failed);
    EXPECT_EQ(outcome.reason, "HTTP status 404");
    EXPECT_EQ(outcome.file, fs::path());
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"h.bin.part"});
}

TEST_F(FileDownloadTest, RedirectsAreFollowedButNeverFromHttpsToHttp) {
    stand_in.serve_file("/r/start", {.redirect_to = "/r/%E7%9B%AE%E6%A0%87.bin?x=1"});
    stand_in.serve_file("/r/%E7%9B%AE%E6%A0%87.bin", {.size = 3});
    DownloadOutcome outcome = fetch("/r/start");
    ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
    EXPECT_EQ(outcome.name, "目标.bin");

    stand_in.serve_file("/r/down", {.redirect_to = "http://127.0.0.1:1/plain.bin"});
    outcome = fetch("/r/down");
    ASSERT_EQ(outcome.result, DownloadResult::failed);
    EXPECT_EQ(outcome.reason, "a redirect from https to http, not followed");

    stand_in.serve_file("/r/away", {.redirect_to = "ftp://127.0.0.1/file.bin"});
    outcome = fetch("/r/away");
    EXPECT_EQ(outcome.reason, "a redirect to an address that is not http or https");

    stand_in.serve_file("/r/loop", {.redirect_to = "/r/loop"});
    outcome = fetch("/r/loop");
    EXPECT_EQ(outcome.reason, "more than 10 redirects");
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"目标.bin"});
}

TEST_F(FileDownloadTest, AnInterruptStopsTheTransferAndKeepsThePart) {
    stand_in.serve_file("/d/slow.bin", {.size = 1 << 20,
                                        .etag = "\"s\"",
                                        .trickle_bytes = 4096,
                                        .trickle_delay = std::chrono::milliseconds(20)});
    std::atomic<bool> interrupt{false};
    class StopAfterBytes : public DownloadObserver {
    public:
        explicit StopAfterBytes(std::atomic<bool>& flag) : flag_(flag) {}
        void started(const std::string&, uint64_t, std::optional<uint64_t>) override {}
        void progressed(uint64_t bytes, std::optional<uint64_t>) override {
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
    EXPECT_GE(outcome.size, 16384u);
    EXPECT_LT(outcome.size, uint64_t{1} << 20);
    EXPECT_EQ(file_bytes(outcome.file), served_bytes(outcome.size));
}

TEST_F(FileDownloadTest, DownloadsOnSeveralThreadsNeverShareAFile) {
    stand_in.serve_file("/d/same.bin", {.size = 200000,
                                        .etag = "\"t\"",
                                        .trickle_bytes = 16384,
                                        .trickle_delay = std::chrono::milliseconds(5)});
    constexpr size_t count = 4;
    std::vector<DownloadOutcome> outcomes(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            outcomes[i] = download_file({.address = stand_in.origin() + "/d/same.bin",
                                         .header_lines = exchange_lines,
                                         .directory = folder.path(),
                                         .overwrite = false,
                                         .interrupt = nullptr,
                                         .observer = nullptr});
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const DownloadOutcome& outcome : outcomes) {
        ASSERT_EQ(outcome.result, DownloadResult::complete) << outcome.reason;
        EXPECT_EQ(file_bytes(outcome.file), served_bytes(200000));
    }
    EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"same (1).bin", "same (2).bin",
                                                           "same (3).bin", "same.bin"}));
}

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
    EXPECT_TRUE(outcome.reason.starts_with("cannot open the folder")) << outcome.reason;
    EXPECT_EQ(stand_in.server().request_count(), 0u);
}

}  // namespace

}  // namespace vintrel
