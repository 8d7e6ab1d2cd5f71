// What vintrel-resolve writes when its inputs, the service or its output misbehave: only
// result lines on standard output, one escaped line per failed address on standard error, and
// a result that cannot be written ending the run at once with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ResolverProcess.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

// Splits the text at '\n' and drops the breaks. Empty text gives no lines, and a final piece
// without a break is left out and fails the check.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "every line ends with a line break";
    return lines;
}

// Only C0 bytes and DEL count. Bytes from 0x80 up, such as the raw 0x9B or UTF-8, pass, so their
// escaping is checked by the exact expected strings.
bool has_control_byte(const std::string& line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

class ResultOutputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stand_in.running()); }
    std::vector<std::string> with_origin(std::vector<std::string> addresses) {
        // The origin option goes before the addresses.
        addresses.insert(addresses.begin(), {"--origin", stand_in.origin()});
        return addresses;
    }
    ServiceStandIn stand_in;
};

TEST_F(ResultOutputTest, StreamsCarryNoRawControlByteAndOneLinePerFailure) {
    // Under this fault the share address resolves to a location containing raw control and invalid
    // bytes, which must come back percent-escaped as in escaped_location.
    stand_in.set_fault(ServiceStandIn::Fault::location_hostile);
    const std::string share = stand_in.share_address();
    const ProgramRun run =
        run_resolver(with_origin({share, "https://127.0.0.1:1/\x1B]0;title\x07\nnext line\r\x08",
                                  "ftp://x/\xFF\xFE", share + "?\t"}));
    // Status 1 because two of the four addresses fail.
    EXPECT_EQ(run.exit_status, 1);
    const std::string escaped_location =
        stand_in.origin() + "/download/%1B[31m%07%7F%C2%9B%FF%CE%C4 样本🙂.bin";
    // Two result lines: the address ending in a tab resolves to the same location as the plain
    // share address.
    EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{escaped_location, escaped_location}));
    const std::vector<std::string> errors = lines_of(run.err);
    ASSERT_EQ(errors.size(), 2u) << run.err;
    EXPECT_EQ(errors[0],
              "https://127.0.0.1:1/%1B]0;title%07%0Anext line%0D%08: share page: cannot connect");
    EXPECT_EQ(errors[1], "ftp://x/%FF%FE: share page: no http(s) address in the text");
    // run.out ends with a line break, so joining it to run.err still splits cleanly.
    for (const std::string& line : lines_of(run.out + run.err)) {
        EXPECT_FALSE(has_control_byte(line)) << line;
    }
}

TEST_F(ResultOutputTest, ANulInAnInputLineEndsTheAddressLikeAnyControlByte) {
    // Cleared so that sent[0] is this run's first request.
    stand_in.server().clear_requests();
    const ProgramRun run =
        run_resolver(with_origin({}), stand_in.share_address() + std::string("?\0tail", 6) + "\n");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, stand_in.direct_address() + "\n");
    const std::vector<LoopbackRequest> sent = stand_in.server().requests();
    ASSERT_FALSE(sent.empty());
    // The target stops at "?", so nothing after the NUL was sent.
    EXPECT_EQ(sent[0].target, "/s/vintrel-sample?");
}

TEST_F(ResultOutputTest, AResultThatCannotBeWrittenEndsTheRunAtOnce) {
    struct Row {
        const char* name;
        StandardOutput output;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"a full disk", StandardOutput::full_disk, "No space left on device"},
        {"a closed pipe with SIGPIPE ignored", StandardOutput::closed_pipe, "Broken pipe"},
    };
    const std::string share = stand_in.share_address();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared per row, so the count below is this row's run alone.
        stand_in.server().clear_requests();
        // One at a time, so that nothing else is under way when the write fails.
        ProgramLaunch launch;
        // Three addresses with one job: the first result's write fails before the second address
        // starts.
        launch.arguments = with_origin({"--jobs", "1", share, share, share});
        launch.output = row.output;
        const ProgramRun run = run_resolver(launch);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err,
                  "vintrel-resolve: cannot write to standard output: " + row.reason + "\n");
        // The run ended after the first result: no second resolution started.
        EXPECT_EQ(stand_in.server().request_count(), 4u);
    }
}

}  // namespace

}  // namespace vintrel
