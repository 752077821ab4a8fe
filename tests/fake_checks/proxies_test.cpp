// The proxy fakes from a bare socket: the HTTP proxy's CONNECT answer as set, its refusal, and the
// SOCKS4 handshake (plain and with a host name), each carrying a request to a fake server.
#include "fakes/net/proxies.h"

#include <gtest/gtest.h>

#include "fake_checks/raw_client.h"
#include "fakes/net/http_server.h"

namespace tuvel_test::net {
namespace {

using namespace std::string_literals;

// The port as SOCKS4 carries it, high byte first: 8080 (0x1f90) gives 0x1f, 0x90. The braces make
// a list of characters, so a zero byte stays in the string.
std::string port_bytes(std::uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

// A GET through an open tunnel reaches the server.
void expect_tunnel(RawClient& client) {
  // A failed ASSERT_ leaves only this helper; the calling test goes on.
  ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  const auto head = client.head();
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 200 ")) << *head;
}

struct ProxiesTest : ::testing::Test {
  ProxiesTest() {
    server.route("GET", "/x", [](const ReceivedRequest&) { return Reply::text(200, "origin"); });
  }
  std::string connect_request() const {
    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  }
  FakeHttpServer server;
};

TEST_F(ProxiesTest, TheHttpProxyAnswersAConnectWithTheHeadItWasGiven) {
  const struct {
    std::string head;
    bool tunnel;
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nProxy-Agent: fake\r\n\r\n", true},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    FakeProxy proxy(FakeProxy::Kind::Http);
    proxy.set_connect_reply(c.head);
    RawClient client(proxy.port());
    ASSERT_TRUE(client.send(connect_request()));
    // head() stops right after the blank line, so a proxy that added or dropped a header line
    // would fail here, and so would one that sent nothing.
    EXPECT_EQ(client.head(), c.head);
    if (c.tunnel) {
      expect_tunnel(client);
    } else {
      EXPECT_TRUE(client.ends());
    }
  }
  FakeProxy refusing(FakeProxy::Kind::Http);
  refusing.refuse(true);
  RawClient client(refusing.port());
  ASSERT_TRUE(client.send(connect_request()));
  const auto head = client.head();
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 403 ")) << *head;
  EXPECT_TRUE(client.ends());
}

TEST_F(ProxiesTest, TheSocks4ProxyGrantsALoopbackTargetAndRefusesWhenTold) {
  const std::string port = port_bytes(server.port());
  const struct {
    const char* name;
    std::string request;
    bool refuse;
    std::string asked;
  } cases[] = {
      {"address", "\x04\x01"s + port + "\x7f\x00\x00\x01user\x00"s, false, "127.0.0.1"},
      {"host name", "\x04\x01"s + port + "\x00\x00\x00\x01\x00localhost\x00"s, false, "localhost"},
      {"refused", "\x04\x01"s + port + "\x7f\x00\x00\x01\x00"s, true, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProxy proxy(FakeProxy::Kind::Socks4);
    proxy.refuse(c.refuse);
    RawClient client(proxy.port());
    ASSERT_TRUE(client.send(c.request));
    // A SOCKS4 reply is eight bytes long. Reading just those leaves the stream at the tunnel's
    // first byte for expect_tunnel.
    const auto reply = client.read(8);
    ASSERT_TRUE(reply);
    // The first byte is zero and the second is the verdict: 0x5a granted, 0x5b refused. The other
    // six are not compared.
    EXPECT_EQ(reply->substr(0, 2), c.refuse ? "\x00\x5b"s : "\x00\x5a"s);
    if (c.refuse) {
      EXPECT_TRUE(client.ends());
    } else {
      expect_tunnel(client);
    }
    // The target is logged even when refused, and a host name is logged as it was sent, not as an
    // address.
    EXPECT_EQ(proxy.asked(),
              std::vector<std::string>{c.asked + ":" + std::to_string(server.port())});
  }
}

}  // namespace
}  // namespace tuvel_test::net
