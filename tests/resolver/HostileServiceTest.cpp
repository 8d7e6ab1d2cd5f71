// The whole resolution against a service that misbehaves: cut, silent, trickling and
// oversized replies, redirects that go nowhere, broken pages and endpoint answers that are
// script bombs. Each run ends as a failure does (the message when the share page yields no
// frame, an emptied output otherwise), promptly and without exhausting memory, and the next
// run against the well-behaved service works.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "RecordingFrontEnd.h"
#include "ServiceStandIn.h"

namespace vintrel {

namespace {

enum class Ending { message, emptied_output, direct_address };

struct Sabotage {
    const char* name;
    std::string target_prefix;  // the requests whose reply is replaced
    LoopbackReply reply;
    Ending ending;
};

class HostileServiceTest : public ::testing::Test {
protected:
    // Resolves the sample share address with `sabotage` in place, checks the ending, then
    // checks that a run against the well-behaved service works.
    void expect_ending(const Sabotage& sabotage) {
        SCOPED_TRACE(sabotage.name);
        stand_in.set_override([&](const LoopbackRequest& request) -> std::optional<LoopbackReply> {
            if (!request.target.starts_with(sabotage.target_prefix))
                return std::nullopt;
            return sabotage.reply;
        });
        const RecordingFrontEnd front_end = resolve();
        switch (sabotage.ending) {
            case Ending::message:
                EXPECT_EQ(front_end.messages, std::vector<std::string>{"解析失败"});
                EXPECT_FALSE(front_end.output.has_value());
                break;
            case Ending::emptied_output:
                EXPECT_TRUE(front_end.messages.empty());
                EXPECT_EQ(front_end.output, "");
                break;
            case Ending::direct_address:
                EXPECT_TRUE(front_end.messages.empty());
                EXPECT_EQ(front_end.output, stand_in.direct_address());
                break;
        }
        stand_in.set_override({});
        EXPECT_EQ(resolve().output, stand_in.direct_address());
    }

    RecordingFrontEnd resolve() {
        return resolve_with(stand_in.share_address(), stand_in.origin());
    }

    ServiceStandIn stand_in;
};

LoopbackReply reply_of(std::string content_type, std::string body) {
    LoopbackReply reply;
    reply.header_lines = {"Content-Type: " + std::move(content_type)};
    reply.body = std::move(body);
    return reply;
}

LoopbackReply page(std::string body) {
    return reply_of("text/html; charset=utf-8", std::move(body));
}

// A share page naming the stand-in's frame page, with `around` before the frame element.
LoopbackReply share_page(const std::string& around) {
    return page("<html><body>" + around +
                "<iframe class=\"ifr2\" name=\"f\" src=\"/fn?vintrel-sample-frame\"></iframe>"
                "</body></html>");
}

LoopbackReply redirect(const std::string& location) {
    LoopbackReply reply;
    reply.status = 302;
    reply.header_lines = {"Location: " + location};
    return reply;
}

LoopbackReply endpoint_answer(std::string body) {
    return reply_of("text/json; charset=utf-8", std::move(body));
}

LoopbackReply cut(LoopbackReply reply, uint64_t after_bytes) {
    reply.close_after_bytes = after_bytes;
    return reply;
}

// Header lines adding up to more than 1 MiB.
LoopbackReply huge_header_block(LoopbackReply reply) {
    for (int i = 0; i < 1100; ++i) {
        reply.header_lines.push_back("X-Filler-" + std::to_string(i) + ": " +
                                     std::string(1000, 'h'));
    }
    return reply;
}

TEST_F(HostileServiceTest, BrokenRepliesEndAsFailures) {
    ASSERT_TRUE(stand_in.running());
    const std::string endpoint = "/ajaxm.php";
    const std::string valid_answer =
        R"({"dom":")" + stand_in.origin() + R"(","url":"?vt=sample-token"})";
    const Sabotage rows[] = {
        {"the endpoint answer is cut in the middle of its body", endpoint,
         cut(endpoint_answer(valid_answer), 100), Ending::emptied_output},
        {"the frame page is cut in the middle of its body", "/fn?",
         cut(page("var a = 'x';" + std::string(5000, ' ')), 500), Ending::emptied_output},
        {"the share page redirects to itself", "/s/", redirect("/s/again"), Ending::message},
        {"the share page redirects to a file:// address", "/s/", redirect("file:///etc/passwd"),
         Ending::message},
        {"the share page comes with a header block over 1 MiB", "/s/",
         huge_header_block(share_page("")), Ending::message},
        {"the redirect of the file address comes with a header block over 1 MiB", "/file/",
         huge_header_block(redirect(stand_in.direct_address())), Ending::emptied_output},
        {"the share page is invalid UTF-8 around the frame", "/s/",
         share_page("\xFF\xFE<b>\xC0\xAF\xED\xA0\x80\xE4\xB8</b>\x80\"\xF8"),
         Ending::direct_address},
        {"the share page holds a zero byte before the frame", "/s/",
         share_page(std::string("before", 7)), Ending::message},
        {"the share page holds a zero byte after the frame", "/s/",
         page(share_page("").body + std::string(1, '\0') + "after"), Ending::direct_address},
        {"the frame page holds a zero byte before its values", "/fn?",
         page(std::string("\0", 1) + "var a = 'downprocess'; var b = '20181'; var c = "
                                     "'1533340800'; var d = '5b6560f1';"),
         Ending::emptied_output},
    };
    for (const Sabotage& row : rows) {
        expect_ending(row);
    }
}

TEST_F(HostileServiceTest, ScriptBombsInTheEndpointAnswerEndAsFailures) {
    const std::string endpoint = "/ajaxm.php";
    const Sabotage rows[] = {
        {"an endless loop", endpoint, endpoint_answer("(function(){for(;;){}})()"),
         Ending::emptied_output},
        {"endless allocation", endpoint,
         endpoint_answer("(function(){var a=[];for(;;){a.push(new Array(65536).join('x'))}})()"),
         Ending::emptied_output},
        {"endless recursion", endpoint, endpoint_answer("(function f(){return f()+1})()"),
         Ending::emptied_output},
        {"10 MB of nested brackets", endpoint,
         endpoint_answer(std::string(5'000'000, '[') + std::string(5'000'000, ']')),
         Ending::emptied_output},
        {"10 MB of nested objects", endpoint,
         endpoint_answer(std::string(2'500'000, '{') + std::string(2'500'000, '}')),
         Ending::emptied_output},
    };
    for (const Sabotage& row : rows) {
        expect_ending(row);
    }
}

long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(HostileServiceTest, AGibibyteShareBodyStopsAtTheCapWithBoundedMemory) {
    LoopbackReply endless;
    endless.generated_body_bytes = uint64_t{1} << 30;
    endless.framing_headers = false;
    const long peak_before = peak_resident_kib();
    expect_ending({"a 1 GiB streamed share page", "/s/", endless, Ending::message});
    // The body stops at its 64 MiB cap; holding the whole stream would take 1 GiB.
    EXPECT_LT(peak_resident_kib() - peak_before, 400L * 1024);
}

// The two waits below last the default time-out of 15 s each; they are separate tests so that
// a parallel test run overlaps them.
TEST_F(HostileServiceTest, ASharePageThatNeverAnswersEndsAfterTheTimeout) {
    LoopbackReply silent;
    silent.hold_after_bytes = 0;
    const auto started = std::chrono::steady_clock::now();
    expect_ending({"the share page never answers", "/s/", silent, Ending::message});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
}

TEST_F(HostileServiceTest, ASharePageTrickledAByteASecondEndsAfterTheTimeout) {
    LoopbackReply trickle = share_page(std::string(200, ' '));
    trickle.trickle_bytes = 1;
    trickle.trickle_delay = std::chrono::milliseconds(1000);
    const auto started = std::chrono::steady_clock::now();
    expect_ending({"the share page trickles a byte a second", "/s/", trickle, Ending::message});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
}

}  // namespace

}  // namespace vintrel
