/*
 * Checks name lookup in layers: which names fit into a query, how an address is read out of a
 * reply, how one server is asked, and then the resolver with its cache and two servers. The upper
 * layers talk to FakeDnsServer objects, which answer or ignore a name as told and count the
 * questions they get. Those counts tell a cached answer from a fresh one with the same address.
 * The tests move the resolver's clock by hand instead of sleeping.
 */
#include "nuvolk/dns/resolution.h"

#include <gtest/gtest.h>

#include "fakes/net/dns_server.h"
#include "fakes/net/socket.h"

namespace tuvel_nuvolk::dns {
namespace {

using tuvel_test::net::DnsRecord;
using tuvel_test::net::FakeDnsServer;

Ipv4Addr ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Ipv4Addr{{a, b, c, d}};
}

TEST(DnsQuery, NamesThatCannotBeAsked) {
  EXPECT_TRUE(encode_query(1, "api.example"));
  EXPECT_TRUE(encode_query(1, std::string(63, 'a') + ".example"));
  // A number in front is fine as long as the last label is none: 0xg does not count, since g is no
  // hex digit. The literals below all end in a decimal or hex number and are refused.
  for (const char* name : {"10.example", "a.0xg", "h1.example", "0x7f.example"}) {
    EXPECT_TRUE(encode_query(1, name)) << name;
  }
  // Addresses in their written forms: never asked.
  for (const char* literal : {"127.0.0.1", "192.0.2.10", "10.1", "1.0x7f", "1.0XFF", "8"}) {
    EXPECT_FALSE(encode_query(1, literal)) << literal;
  }
  // Empty labels are refused, also the one a closing dot leaves. In the last host each label is
  // legal by itself, but 4 * 64 + 1 = 257 octets exceed the 255 a DNS name may take.
  for (const std::string& host :
       {std::string(64, 'a') + ".example", std::string(), std::string("a..example"),
        std::string("api.example."), std::string("[::1]"), std::string("sp ace.example"),
        std::string("caf\xc3\xa9.example"),
        // 4 labels of 63 letters: 257 octets with the root
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
            std::string(63, 'd')}) {
    EXPECT_FALSE(encode_query(1, host)) << host.substr(0, 20);
  }
}

TEST(DnsQuery, ReadingAnswers) {
  // Header (id 7, an answer, 1 question, n answers), the question, then the records.
  auto reply = [](std::uint16_t id, std::uint16_t flags, std::string records, int count) {
    std::string m{static_cast<char>(id >> 8), static_cast<char>(id & 0xff),
                  static_cast<char>(flags >> 8), static_cast<char>(flags & 0xff), 0, 1, 0,
                  static_cast<char>(count), 0, 0, 0, 0};
    // The length is given because the bytes contain zeros, where a plain literal would end: 11 for
    // the name, 4 for type and class. The literal is split because the hex escapes would swallow
    // the a and the e after them.
    m += std::string("\x01" "a\x07" "example\x00\x00\x01\x00\x01", 15);
    return m + records;
  };
  // c0 0c points back to offset 12, where the question's name starts right after the header, and
  // c0 0e to offset 14, its example label, so the alias target reads b.example.
  const std::string cname("\xc0\x0c\x00\x05\x00\x01\x00\x00\x00\x3c\x00\x04\x01" "b\xc0\x0e", 16);
  const std::string wrong_size_a("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x03\x01\x02\x03", 15);
  const std::string a("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc0\x00\x02\x09", 16);
  // The alias and the A record with only 3 bytes of data are passed over to reach the record that
  // holds a full address.
  EXPECT_EQ(first_a_record(reply(7, 0x8180, cname + wrong_size_a + a, 3), 7), ip(192, 0, 2, 9));
  EXPECT_EQ(first_a_record(reply(7, 0x8180, cname, 1), 7), std::nullopt);
  EXPECT_EQ(first_a_record(reply(8, 0x8180, a, 1), 7), std::nullopt) << "another message";
  EXPECT_EQ(first_a_record(reply(7, 0x0100, a, 1), 7), std::nullopt) << "a query, not an answer";
  EXPECT_EQ(first_a_record(reply(7, 0x8180, a.substr(0, 14), 1), 7), std::nullopt) << "cut";
  // The header promises two records and only one follows; the address already found still counts.
  EXPECT_EQ(first_a_record(reply(7, 0x8180, a, 2), 7), ip(192, 0, 2, 9));
  EXPECT_EQ(first_a_record("\x00", 0), std::nullopt);
}

TEST(DnsQuery, OneQueryToOneServer) {
  FakeDnsServer server;
  server.answer("alias.example", {DnsRecord::cname("real.example"), DnsRecord::a("192.0.2.7")});
  EXPECT_EQ(do_resolve_host("alias.example", server.address()), ip(192, 0, 2, 7));
  EXPECT_EQ(do_resolve_host("none.example", server.address()), std::nullopt);
  EXPECT_EQ(server.questions("none.example"), 1u) << "no second attempt";
  server.ignore("silent.example");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(do_resolve_host("silent.example", server.address(), std::chrono::milliseconds(200)),
            std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(server.questions("silent.example"), 1u);
  for (const char* bad : {"not-an-ip", "127.0.0.1:99999", "::1", "[::1", "127.0.0.1:"}) {
    EXPECT_EQ(do_resolve_host("alias.example", bad), std::nullopt) << bad;
  }
  // A closed port answers at once with nothing.
  const std::string closed = "127.0.0.1:" + std::to_string(tuvel_test::net::closed_port());
  EXPECT_EQ(do_resolve_host("alias.example", closed), std::nullopt);
}

// Members are built in this order, so the servers and now_ exist before resolution_, whose clock
// reads now_ at each call. The constructor body then replaces the default servers with the fakes.
class ResolutionTest : public ::testing::Test {
 protected:
  ResolutionTest() { resolution_.set_dns_servers(primary_.address(), secondary_.address()); }

  FakeDnsServer primary_;
  FakeDnsServer secondary_;
  Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
  // Defaults that no test may reach: a closed local port.
  DnsResolution resolution_{
      {"127.0.0.1:9", "127.0.0.1:9"},
      [](std::string_view host, std::string_view server) {
        // The short wait keeps tests quick: a silent server costs 300 ms for each question.
        return do_resolve_host(host, server, std::chrono::milliseconds(300));
      },
      [this] { return now_; }};
};

TEST_F(ResolutionTest, AnswersAreKeptUnderThreeHundredSeconds) {
  primary_.answer("api.example", {DnsRecord::a("192.0.2.1")});
  EXPECT_EQ(resolution_.get_host_addr("api.example"), ip(192, 0, 2, 1));
  now_ += std::chrono::seconds(299);
  EXPECT_EQ(resolution_.get_host_addr("api.example"), ip(192, 0, 2, 1));
  EXPECT_EQ(primary_.questions("api.example"), 1u);
  // At exactly 300 s the entry has expired, so the server is asked again and the changed address
  // comes back.
  now_ += std::chrono::seconds(1);
  primary_.answer("api.example", {DnsRecord::a("192.0.2.2")});
  EXPECT_EQ(resolution_.get_host_addr("api.example"), ip(192, 0, 2, 2));
  EXPECT_EQ(primary_.questions("api.example"), 2u);
  // Letter case makes another entry.
  primary_.answer("API.example", {DnsRecord::a("192.0.2.3")});
  EXPECT_EQ(resolution_.get_host_addr("API.example"), ip(192, 0, 2, 3));
  EXPECT_EQ(resolution_.get_host_addr("api.example"), ip(192, 0, 2, 2));
  resolution_.clear_dns_cache();
  EXPECT_EQ(resolution_.get_host_addr("api.example"), ip(192, 0, 2, 2));
  // One question at first, one after expiry and one after clearing; the upper-case name is counted
  // apart.
  EXPECT_EQ(primary_.questions("api.example"), 3u);
}

// A reply that holds only an alias counts as no address, just like silence, and passes the
// question on. The two servers give a.example different addresses, so the result also shows whose
// answer was used.
TEST_F(ResolutionTest, TheSecondaryIsAskedOnlyWithoutAnAddress) {
  primary_.answer("a.example", {DnsRecord::a("192.0.2.1")});
  secondary_.answer("a.example", {DnsRecord::a("192.0.2.99")});
  primary_.answer("alias.example", {DnsRecord::cname("elsewhere.example")});
  secondary_.answer("alias.example", {DnsRecord::a("192.0.2.5")});
  primary_.ignore("slow.example");
  secondary_.answer("slow.example", {DnsRecord::a("192.0.2.6")});
  EXPECT_EQ(resolution_.get_host_addr("a.example"), ip(192, 0, 2, 1));
  EXPECT_EQ(resolution_.get_host_addr("alias.example"), ip(192, 0, 2, 5));
  EXPECT_EQ(resolution_.get_host_addr("slow.example"), ip(192, 0, 2, 6));
  EXPECT_EQ(secondary_.questions("a.example"), 0u);
  EXPECT_EQ(secondary_.questions("alias.example"), 1u);
}

TEST_F(ResolutionTest, FailuresAreNotKept) {
  primary_.ignore("down.example");
  secondary_.ignore("down.example");
  EXPECT_EQ(resolution_.get_host_addr("down.example"), std::nullopt);
  EXPECT_EQ(resolution_.get_host_addr("down.example"), std::nullopt);
  EXPECT_EQ(primary_.questions("down.example"), 2u);
  EXPECT_EQ(secondary_.questions("down.example"), 2u);
  EXPECT_EQ(resolution_.get_host_addr(std::string(64, 'x') + ".example"), std::nullopt);
}

// A sign-in to an address with silent name servers would wait for both of them on every request.
TEST_F(ResolutionTest, AnIpLiteralIsNeverLookedUp) {
  for (const char* literal : {"127.0.0.1", "10.1"}) {
    primary_.ignore(literal);
    secondary_.ignore(literal);
    EXPECT_EQ(resolution_.get_host_addr(literal), std::nullopt) << literal;
    EXPECT_EQ(resolution_.resolve_host(literal), std::nullopt) << literal;
    EXPECT_EQ(primary_.questions(literal) + secondary_.questions(literal), 0u) << literal;
  }
}

// A null or empty hook leaves the built-in pair. A single address fills both places, and a comma
// separates primary from secondary; brackets keep an IPv6 address apart from its port.
TEST(DnsDefaults, TheHookReplacesTheBuiltInServers) {
  EXPECT_EQ(default_servers(nullptr), std::make_pair(std::string("223.5.5.5"),
                                                     std::string("119.29.29.29")));
  EXPECT_EQ(default_servers(""), default_servers(nullptr));
  EXPECT_EQ(default_servers("127.0.0.1:5301"),
            std::make_pair(std::string("127.0.0.1:5301"), std::string("127.0.0.1:5301")));
  EXPECT_EQ(default_servers("127.0.0.1:5301,[::1]:5302"),
            std::make_pair(std::string("127.0.0.1:5301"), std::string("[::1]:5302")));
}

}  // namespace
}  // namespace tuvel_nuvolk::dns
