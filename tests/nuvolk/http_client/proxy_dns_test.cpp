// Requests through the fake proxies and with the own DNS resolution, over real sockets.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "fakes/net/dns_server.h"
#include "fakes/net/http_server.h"
#include "fakes/net/proxies.h"
#include "fakes/net/socket.h"
#include "fakes/test_log.h"
#include "nuvolk/http_client/local_transport.h"
#include "nuvolk/http_client/transport.h"

namespace tuvel_nuvolk::http_client {
namespace {

using tuvel_test::net::FakeHttpServer;
using tuvel_test::net::FakeProxy;
using tuvel_test::net::ReceivedRequest;
using tuvel_test::net::Reply;

struct ProxiedTest : ::testing::Test {
  ProxiedTest() {
    tuvel_test::use_test_log();
    for (FakeHttpServer* s : {&plain, &secure}) {
      s->route("GET", "/x", [](const ReceivedRequest&) {
        Reply r = Reply::text(200, "origin");
        r.headers.emplace_back("x-origin", "yes");
        return r;
      });
    }
  }

  void answer(const std::string& text) {
    local.proxies.set_proxy_resolver(std::make_unique<proxy::ConstantProxyResolver>(text));
  }

  std::expected<http::Response, Error> get(const std::string& url) {
    return execute(local.get(), *http::Request::make("GET", url));
  }

  FakeHttpServer plain;
  FakeHttpServer secure{{.tls = true}};
  FakeProxy http_proxy{FakeProxy::Kind::Http};
  FakeProxy socks{FakeProxy::Kind::Socks5};
  testing::LocalTransport local;
};

TEST_F(ProxiedTest, ThroughAnHttpProxy) {
  answer("PROXY " + http_proxy.address());
  auto tunnelled = get(secure.url("/x"));
  ASSERT_TRUE(tunnelled) << tunnelled.error().text();
  // The tunnel's own answer ("200 Connection established") is not the head returned.
  EXPECT_EQ(tunnelled->status, 200);
  EXPECT_EQ(*tunnelled->headers.get("x-origin"), "yes");
  EXPECT_EQ(tunnelled->body, "origin");
  auto forwarded = get(plain.url("/x"));
  ASSERT_TRUE(forwarded) << forwarded.error().text();
  EXPECT_EQ(forwarded->body, "origin");
  const std::string secure_authority = "127.0.0.1:" + std::to_string(secure.port());
  EXPECT_EQ(http_proxy.asked(),
            (std::vector<std::string>{"CONNECT " + secure_authority + " HTTP/1.1",
                                      "GET " + plain.url("/x") + " HTTP/1.1"}));
}

TEST_F(ProxiedTest, ThroughASocks5Proxy) {
  answer("SOCKS5 " + socks.address());
  ASSERT_TRUE(get(plain.url("/x")));
  auto tunnelled = get(secure.url("/x"));
  ASSERT_TRUE(tunnelled) << tunnelled.error().text();
  EXPECT_EQ(*tunnelled->headers.get("x-origin"), "yes");
  EXPECT_EQ(socks.asked(),
            (std::vector<std::string>{"127.0.0.1:" + std::to_string(plain.port()),
                                      "127.0.0.1:" + std::to_string(secure.port())}));
}

TEST_F(ProxiedTest, ARefusingProxyIsMarkedDeadAndSkipped) {
  const std::string refusing = "127.0.0.1:" + std::to_string(tuvel_test::net::closed_port());
  answer("PROXY " + refusing + "; PROXY " + http_proxy.address());
  auto refused = get(plain.url("/x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().curl_error()->code, CURLE_COULDNT_CONNECT);
  EXPECT_TRUE(local.proxies.is_proxy_dead(proxy::Proxy::http(refusing)));
  EXPECT_NE(tuvel_test::test_log_text().find("Mark proxy: HTTP " + refusing + " as dead!"),
            std::string::npos);
  // The key was purged: the next request asks again and takes the live proxy.
  auto next = get(plain.url("/x"));
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(http_proxy.asked().size(), 1u);
}

TEST_F(ProxiedTest, ARefusedDirectConnectionMarksNothing) {
  const std::string url = "http://127.0.0.1:" + std::to_string(tuvel_test::net::closed_port());
  auto refused = get(url + "/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().curl_error()->code, CURLE_COULDNT_CONNECT);
  EXPECT_TRUE(refused.error().text().starts_with("curl error: [7] Couldn't connect to server ("))
      << refused.error().text();
  EXPECT_FALSE(local.proxies.is_proxy_dead(proxy::Proxy::direct()));
}

TEST(OwnDns, AsksTheServerAndFallsBackToLibcurl) {
  tuvel_test::net::FakeDnsServer dns;
  dns.answer("localhost", {tuvel_test::net::DnsRecord::a("127.0.0.1")});
  FakeHttpServer server;
  server.route("GET", "/d", [](const ReceivedRequest&) { return Reply::text(200, "found"); });
  testing::LocalTransport local;
  local.dns.set_dns_servers(dns.address(), dns.address());
  const std::string url = "http://localhost:" + std::to_string(server.port()) + "/d";

  auto off = execute(local.get(), *http::Request::make("GET", url));
  ASSERT_TRUE(off);
  EXPECT_EQ(dns.questions("localhost"), 0u) << "own resolution is off";

  local.switches.use_custom_dns = true;
  for (int i = 0; i < 2; ++i) {
    auto on = execute(local.get(), *http::Request::make("GET", url));
    ASSERT_TRUE(on) << on.error().text();
    EXPECT_EQ(on->body, "found");
  }
  EXPECT_EQ(dns.questions("localhost"), 1u) << "the answer is kept";

  // An address is connected to as it stands, whatever the name servers do.
  dns.ignore("127.0.0.1");
  auto literal = execute(local.get(), *http::Request::make("GET", server.url("/d")));
  ASSERT_TRUE(literal) << literal.error().text();
  EXPECT_EQ(literal->body, "found");
  EXPECT_EQ(dns.questions("127.0.0.1"), 0u);
}

}  // namespace
}  // namespace tuvel_nuvolk::http_client
