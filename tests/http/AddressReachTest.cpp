// Exchanges held to public addresses: which addresses count as public, and a request to the
// machine's own addresses refused in every spelling, through a name that resolves there, and on
// a kept connection that an unchecked request opened before. Nothing reaches the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "vintrel/http/AddressReach.h"
#include "vintrel/http/WebRequest.h"

namespace vintrel {

namespace {

TEST(AddressReach, TellsPublicAddressesFromTheOthers) {
    struct Row {
        std::string address;
        bool is_public;
    };
    const std::vector<Row> rows = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"2606:4700::1111", true},
        {"127.0.0.1", false},
        {"127.255.0.9", false},
        {"0.0.0.0", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},  // just past the private block
        {"192.168.1.1", false},
        {"169.254.169.254", false},  // cloud metadata, link-local
        {"100.64.0.1", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fd12:3456::1", false},
        {"fc00::1", false},
        {"ff02::1", false},
        {"::ffff:127.0.0.1", false},  // IPv4-mapped loopback
        {"::ffff:8.8.8.8", true},
        {"64:ff9b::a00:1", false},  // NAT64 of 10.0.0.1
        {"2002:7f00:1::", false},   // 6to4 of 127.0.0.1
        {"2001:db8::1", false},
        {"localhost", false},  // not an address at all
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(is_public_ip_address(row.address), row.is_public);
    }
}

class PublicOnlyExchange : public ::testing::Test {
protected:
    PublicOnlyExchange()
        : server_(
              [](const LoopbackRequest&) {
                  LoopbackReply reply;
                  reply.body = "inside";
                  return reply;
              },
              LoopbackServer::Transport::plain) {}

    RequestFailure request(const std::string& url, AddressReach reach) {
        WebRequestReport report;
        int32_t status = 0;
        (void)web_request(Text(url), {.status_code = &status, .report = &report, .reach = reach});
        return report.failure;
    }

    std::string port() const { return std::to_string(server_.port()); }

    LoopbackServer server_;
};

TEST_F(PublicOnlyExchange, RefusesTheMachinesOwnAddressInEverySpelling) {
    ASSERT_TRUE(server_.running());
    for (const std::string host : {"127.0.0.1", "127.1", "0x7f000001", "2130706433", "[::1]",
                                   "[::ffff:127.0.0.1]", "localhost"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(request("http://" + host + ":" + port() + "/file", AddressReach::public_only),
                  RequestFailure::refused_address);
    }
    EXPECT_EQ(server_.connection_count(), 0);
    EXPECT_EQ(server_.request_count(), 0u);
    // The same address without the hold is reached as ever.
    EXPECT_EQ(request("http://127.0.0.1:" + port() + "/file", AddressReach::any),
              RequestFailure::none);
}

TEST_F(PublicOnlyExchange, AKeptConnectionToAPrivateAddressIsNotReused) {
    ASSERT_TRUE(server_.running());
    server_.keep_connections(true);
    const std::string url = "http://127.0.0.1:" + port() + "/file";
    ASSERT_EQ(request(url, AddressReach::any), RequestFailure::none);
    ASSERT_EQ(server_.request_count(), 1u);
    // The connection the unchecked request left open is checked before anything goes on it.
    EXPECT_EQ(request(url, AddressReach::public_only), RequestFailure::refused_address);
    EXPECT_EQ(server_.request_count(), 1u);
}

}  // namespace

}  // namespace vintrel
