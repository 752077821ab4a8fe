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

// Two origins, plain and TLS, with the same route, plus one HTTP and one SOCKS5 proxy that the
// tests put in front of them. The x-origin header shows that a returned head came from an origin
// and not from a proxy.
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

  // Replaces the resolver with one that gives the same proxy list for each URL, written as in a
  // PAC file, such as "PROXY host:port; DIRECT".
  void answer(const std::string& text) {
    local.proxies.set_proxy_resolver(std::make_unique<proxy::ConstantProxyResolver>(text));
  }

  // `url` has to be valid, because the result of make is dereferenced without a check.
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
  // The TLS request shows up at the proxy only as a CONNECT to host and port, while the plain one
  // arrives as a GET with the absolute URL. The vector also fixes the order and that neither was
  // sent twice.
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
  // SOCKS5 works below HTTP, so the proxy is asked for a plain destination address in both cases,
  // with or without TLS.
  EXPECT_EQ(socks.asked(),
            (std::vector<std::string>{"127.0.0.1:" + std::to_string(plain.port()),
                                      "127.0.0.1:" + std::to_string(secure.port())}));
}

// An entry that cannot carry the request is marked dead and the next one is tried within the
// same request, a direct connection last: a fresh process's first request gets through.
TEST_F(ProxiedTest, AFailingEntryIsMarkedDeadAndTheNextOneCarriesTheSameRequest) {
  // Nothing listens on this port, so the connection fails before a byte of the request is sent.
  const std::string closed = "127.0.0.1:" + std::to_string(tuvel_test::net::closed_port());
  FakeProxy garbling_http(FakeProxy::Kind::Http);
  garbling_http.garble(true);
  FakeProxy garbling_socks5(FakeProxy::Kind::Socks5);
  garbling_socks5.garble(true);
  FakeProxy garbling_socks4(FakeProxy::Kind::Socks4);
  garbling_socks4.garble(true);
  FakeProxy refusing(FakeProxy::Kind::Http);
  refusing.refuse(true);
  // The resolver's text is `failing.display()` with `then` glued on, so a non-empty `then` has to
  // bring its own "; ".
  struct Case {
    const char* name;
    proxy::Proxy failing;
    std::string then;  // the entries after the failing one
    bool secure;
    FakeProxy* carrier;  // the proxy that carries the request in the end; none: direct
  };
  // The rows fail at different stages: at connect, in the SOCKS handshake, at CONNECT, and after a
  // forwarded GET has been sent. The socks4 row names no fallback at all and still expects the
  // direct connection at the end.
  const std::vector<Case> cases = {
      {"closed port, then DIRECT", proxy::Proxy::http(closed), "; DIRECT", false, nullptr},
      {"closed port, then a proxy", proxy::Proxy::http(closed), "; PROXY " + http_proxy.address(),
       true, &http_proxy},
      {"closed socks5 port, then a socks5 proxy", proxy::Proxy::socks5(closed),
       "; SOCKS5 " + socks.address(), false, &socks},
      {"socks5 without an acceptable method", proxy::Proxy::socks5(garbling_socks5.address()),
       "; DIRECT", true, nullptr},
      {"socks4 garbage", proxy::Proxy::socks4(garbling_socks4.address()), "", false, nullptr},
      {"http garbage to CONNECT", proxy::Proxy::http(garbling_http.address()), "; DIRECT", true,
       nullptr},
      {"http garbage to a forwarded GET", proxy::Proxy::http(garbling_http.address()), "; DIRECT",
       false, nullptr},
      {"CONNECT refused", proxy::Proxy::http(refusing.address()), "; DIRECT", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share failing proxies, so each needs its own selection: a dead mark left by one row
    // would make the next one skip the very entry it is about.
    testing::LocalTransport fresh;
    fresh.proxies.set_proxy_resolver(
        std::make_unique<proxy::ConstantProxyResolver>(c.failing.display() + c.then));
    // Origins and carriers outlive a row, so their request counts are taken before and compared as
    // differences afterwards.
    const std::size_t carried = c.carrier != nullptr ? c.carrier->asked().size() : 0;
    FakeHttpServer& origin = c.secure ? secure : plain;
    const std::size_t reached = origin.requests().size();
    auto got = execute(fresh.get(), *http::Request::make("GET", origin.url("/x")));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->body, "origin");
    // Exactly one more: the failed attempt never got to the origin, and the one that worked was
    // not repeated.
    EXPECT_EQ(origin.requests().size(), reached + 1);
    EXPECT_TRUE(fresh.proxies.is_proxy_dead(c.failing));
    EXPECT_NE(tuvel_test::test_log_text().find("Mark proxy: " + c.failing.display() + " as dead!"),
              std::string::npos);
    if (c.carrier != nullptr) {
      EXPECT_EQ(c.carrier->asked().size(), carried + 1);
    }
    // The next request asks again and goes the way that worked at once.
    auto next = execute(fresh.get(), *http::Request::make("GET", origin.url("/x")));
    ASSERT_TRUE(next) << next.error().text();
  }
}

// A request that changes something is not sent a second way once a forwarding proxy may have
// passed it on; one that never left goes on.
TEST_F(ProxiedTest, AChangeIsSentOnlyOnceThroughAForwardingProxy) {
  // The fixture only registers GET, so the plain origin needs a POST route before the posts below.
  plain.route("POST", "/x", [](const ReceivedRequest&) { return Reply::text(200, "posted"); });
  FakeProxy garbling(FakeProxy::Kind::Http);
  garbling.garble(true);
  const std::string closed = "127.0.0.1:" + std::to_string(tuvel_test::net::closed_port());
  // Posts once with `first` as the preferred proxy and DIRECT behind it. A new transport per call
  // keeps dead marks apart.
  auto post = [&](const std::string& first) {
    testing::LocalTransport fresh;
    fresh.proxies.set_proxy_resolver(
        std::make_unique<proxy::ConstantProxyResolver>("PROXY " + first + "; DIRECT"));
    auto request = *http::Request::make("POST", plain.url("/x"));
    request.body = body::Body::bytes("a=1");
    auto result = execute(fresh.get(), std::move(request));
    // The entry is marked dead in both outcomes; whether the request may go out again is decided
    // separately.
    EXPECT_TRUE(fresh.proxies.is_proxy_dead(proxy::Proxy::http(first)));
    return result;
  };
  // Counts the POSTs that reached the origin since the test began, by whatever way.
  auto posts = [&] {
    std::size_t n = 0;
    for (const auto& r : plain.requests()) n += r.method == "POST" ? 1 : 0;
    return n;
  };
  auto garbled = post(garbling.address());
  // The garbling proxy took the request before answering nonsense, so it could have been passed
  // on. The call fails although DIRECT is listed, and a count of 0 shows that the direct way was
  // not tried.
  ASSERT_FALSE(garbled);
  EXPECT_EQ(posts(), 0u);
  auto refused = post(closed);
  // With the closed port the POST never left, so sending it directly cannot duplicate it. The
  // total then goes from 0 to 1.
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(refused->body, "posted");
  EXPECT_EQ(posts(), 1u);
}

TEST_F(ProxiedTest, ARefusedDirectConnectionMarksNothing) {
  const std::string url = "http://127.0.0.1:" + std::to_string(tuvel_test::net::closed_port());
  auto refused = get(url + "/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().curl_error()->code, CURLE_COULDNT_CONNECT);
  // Compared only up to the parenthesis, because what follows is libcurl's detail about this
  // particular connection.
  EXPECT_TRUE(refused.error().text().starts_with("curl error: [7] Couldn't connect to server ("))
      << refused.error().text();
  // The failure lies with the destination here, so the direct way stays usable for other requests.
  EXPECT_FALSE(local.proxies.is_proxy_dead(proxy::Proxy::direct()));
}

TEST(OwnDns, AsksTheServerAndFallsBackToLibcurl) {
  tuvel_test::net::FakeDnsServer dns;
  dns.answer("localhost", {tuvel_test::net::DnsRecord::a("127.0.0.1")});
  FakeHttpServer server;
  server.route("GET", "/d", [](const ReceivedRequest&) { return Reply::text(200, "found"); });
  testing::LocalTransport local;
  // Both server slots point at the fake, so a question lands there whichever of the two is asked.
  local.dns.set_dns_servers(dns.address(), dns.address());
  const std::string url = "http://localhost:" + std::to_string(server.port()) + "/d";

  // With the switch off, libcurl resolves "localhost" by itself and the fake server sees no
  // question.
  auto off = execute(local.get(), *http::Request::make("GET", url));
  ASSERT_TRUE(off);
  EXPECT_EQ(dns.questions("localhost"), 0u) << "own resolution is off";

  // Each call of get() copies the switches into a new Transport, so the change counts from the
  // next request on. The Transport only points at `local.dns`, so an answer kept there serves
  // later requests too.
  local.switches.use_custom_dns = true;
  for (int i = 0; i < 2; ++i) {
    auto on = execute(local.get(), *http::Request::make("GET", url));
    ASSERT_TRUE(on) << on.error().text();
    EXPECT_EQ(on->body, "found");
  }
  // Two requests but one question: the second was served from the kept answer.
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
