// The websocket client against the fake sync server's endpoint, through the proxy fakes and TLS.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "fakes/dispatch_peer.h"
#include "fakes/net/proxies.h"
#include "fakes/net/socket.h"
#include "fakes/service/ws_endpoint.h"
#include "library/sync/ws/client.h"

namespace tuvel_library::ws::client {
namespace {

using namespace std::chrono_literals;
using tuvel_nuvolk::proxy::Proxy;
using tuvel_test::net::FakeProxy;
using tuvel_test::service::WsEndpoint;

// Drives the websocket client over real loopback connections and checks what it reports and what
// the endpoint receives. Client threads hand each notification to `Reports`, which stores it as
// text under a mutex and wakes the test thread waiting for a given count. `run_once` plays one
// whole session (connect, login, pushed sync, close) and returns the reports for the proxy and TLS
// cases to compare. The ping and stall cases drive the client themselves, since they need other
// server behaviour in the middle of a session.
class Reports {
 public:
  // The handler keeps a pointer to this object and runs on the client's threads, so the object
  // must outlive them.
  std::unique_ptr<tuvel_rpc::Peer> peer() {
    return std::make_unique<tuvel_test::DispatchPeer>(
        [this](std::string_view, tuvel_rpc::Value params) {
          std::lock_guard lock(mutex_);
          seen_.push_back(tuvel_base::json::to_text(params));
          changed_.notify_all();
        });
  }
  // Running out of the 20 seconds is no failure here: the caller gets whatever has arrived, which
  // may be fewer than `n` or more, and its own comparison has to notice.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// Compared as exact text, so field order and spacing matter.
const std::string kConnected = R"({"message":{"type":"connected"}})";
const std::string kDisconnected = R"({"message":{"type":"disconnected"}})";

// The reports stand in order of arrival and callers compare them whole, so an extra, missing or
// swapped message shows up.
struct Outcome {
  std::vector<std::string> reports;
  std::size_t logins = 0;
};

// Connects once through `proxy` to `endpoint`, waits for the login, pushes a sync, closes.
Outcome run_once(WsEndpoint& endpoint, Options options, bool secure) {
  Reports reports;
  // Certificate checks are off for each run through here, so the TLS cases test the channel and
  // not the trust in the fake's certificate.
  options.switches =
      tuvel_nuvolk::http_client::Switches{.verify_peer = false, .verify_host = false};
  Client client(
      endpoint.host(), secure, reports.peer(),
      [] {
        return Credentials{42, "at", std::nullopt};
      },
      options);
  // The variable belongs to the whole process: it is set before the connect and unset at the end,
  // so that a later test does not inherit this endpoint.
  setenv("TUVEL_WS_HOST", endpoint.host().c_str(), 1);
  EXPECT_TRUE(client.connect());
  const std::size_t before = endpoint.messages("login").size();
  Outcome run;
  if (endpoint.wait_message("login", before + 1)) {
    // Each step waits for the report of the one before: the sync is pushed after connected has
    // arrived, and the close waits until the sync is in. Otherwise the close could overtake the
    // sync and the order would vary between runs.
    reports.wait_for(1);
    endpoint.push(R"({"type":"sync"})");
    reports.wait_for(2);
    client.close();
  }
  // The third report is the disconnected that follows the close. Without a login the steps above
  // are skipped, and this returns the shorter list once its wait runs out.
  run.reports = reports.wait_for(3);
  run.logins = endpoint.messages("login").size() - before;
  unsetenv("TUVEL_WS_HOST");
  // The channel's threads report into `reports`: they end before it goes.
  client.stop(10s);
  return run;
}

// Gives the same proxy for whatever address is asked, so no system proxy setting decides the
// route.
Outcome run_once(WsEndpoint& endpoint, Proxy proxy, bool secure) {
  Options options;
  options.resolve_proxy = [proxy](const tuvel_nuvolk::http::Uri&) { return proxy; };
  return run_once(endpoint, std::move(options), secure);
}

TEST(ClientOnTheFakeTest, EveryWayToTheServer) {
  WsEndpoint endpoint;
  FakeProxy http(FakeProxy::Kind::Http);
  FakeProxy http_ok(FakeProxy::Kind::Http);
  // A different reason phrase and an extra header field: the client has to accept the tunnel by
  // its status and read on to the blank line before the websocket handshake starts.
  http_ok.set_connect_reply("HTTP/1.1 200 OK\r\nVia: fake\r\n\r\n");
  FakeProxy socks5(FakeProxy::Kind::Socks5);
  FakeProxy socks4(FakeProxy::Kind::Socks4);
  FakeProxy refusing(FakeProxy::Kind::Http);
  // The two refusing proxies still expect a full session, as the client must fall back to a direct
  // connection.
  refusing.refuse(true);
  FakeProxy refusing_socks(FakeProxy::Kind::Socks5);
  refusing_socks.refuse(true);
  struct Case {
    const char* name;
    Proxy proxy;
    FakeProxy* asked;  // the proxy that must have been asked for the endpoint
  };
  const std::vector<Case> cases = {
      {"direct", Proxy::direct(), nullptr},
      {"http, Connection established", Proxy::http(http.address()), &http},
      {"http, 200 OK with a field", Proxy::http(http_ok.address()), &http_ok},
      {"socks5", Proxy::socks5(socks5.address()), &socks5},
      {"socks4", Proxy::socks4(socks4.address()), &socks4},
      {"refusing http: direct", Proxy::http(refusing.address()), &refusing},
      {"refusing socks5: direct", Proxy::socks5(refusing_socks.address()), &refusing_socks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = run_once(endpoint, c.proxy, false);
    EXPECT_EQ(run.logins, 1u);
    EXPECT_EQ(run.reports, (std::vector<std::string>{kConnected, R"({"message":{"type":"sync"}})",
                                                     kDisconnected}));
    if (c.asked != nullptr) {
      const auto asked = c.asked->asked();
      ASSERT_FALSE(asked.empty());
      // For a refusing proxy this shows that it was really tried first; the session alone would
      // look the same had the client gone direct at once.
      EXPECT_NE(asked.back().find(endpoint.host()), std::string::npos) << asked.back();
    }
  }
  for (const auto& conn : endpoint.connections()) EXPECT_TRUE(conn.faults.empty());
}

TEST(ClientOnTheFakeTest, SecureChannelOverTls) {
  WsEndpoint endpoint(WsEndpoint::Options{.tls = true});
  FakeProxy http(FakeProxy::Kind::Http);
  for (const Proxy& proxy : {Proxy::direct(), Proxy::http(http.address())}) {
    const Outcome run = run_once(endpoint, proxy, true);
    EXPECT_EQ(run.logins, 1u);
    EXPECT_EQ(run.reports.back(), kDisconnected);
    EXPECT_EQ(run.reports.size(), 3u);
  }
}

// A ping frame gets the pong frame the standard asks, with the ping's payload, and the text pong.
TEST(ClientOnTheFakeTest, APingFrameGetsItsPongFrameWithThePayloadAndTheTextPong) {
  WsEndpoint endpoint;
  Reports reports;
  Options options;
  options.resolve_proxy = [](const tuvel_nuvolk::http::Uri&) { return Proxy::direct(); };
  setenv("TUVEL_WS_HOST", endpoint.host().c_str(), 1);
  Client client(
      endpoint.host(), false, reports.peer(),
      [] {
        return Credentials{42, "at", {}};
      },
      options);
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(endpoint.wait_message("login"));
  // The empty payload and the 125-byte one are the two ends of what a control frame may carry. The
  // byte A5 repeated is not valid UTF-8, so the payload has to be echoed as raw bytes.
  const std::vector<std::string> payloads = {"", "keep-alive 17", std::string(125, '\xA5')};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(endpoint.send_ping(payloads[i]));
    // The pong frame goes out before the text pong.
    ASSERT_TRUE(endpoint.wait_message("pong", i + 1));
    const auto connection = endpoint.connection(1);
    ASSERT_TRUE(connection);
    std::vector<std::string> pongs;
    for (const auto& frame : connection->frames) {
      if (frame.from_client && frame.opcode == tuvel_test::service::ws_opcode::kPong) {
        EXPECT_TRUE(frame.masked);
        pongs.push_back(frame.payload);
      }
    }
    // The whole history is compared each round: at i = 1 it must be the empty payload and then
    // "keep-alive 17". A pong that is repeated, lost or out of order fails.
    EXPECT_EQ(pongs, std::vector<std::string>(payloads.begin(), payloads.begin() + i + 1));
  }
  client.close();
  EXPECT_EQ(reports.wait_for(2).back(), kDisconnected);
  EXPECT_TRUE(endpoint.connection(1)->faults.empty());
  unsetenv("TUVEL_WS_HOST");
}

// A server that stops halfway through a frame ends the channel after the frame limit, and one
// that withholds the handshake after the connect limit: each with one disconnected.
TEST(ClientOnTheFakeTest, StallsEndAtTheInjectedLimits) {
  WsEndpoint endpoint;
  Options options;
  options.resolve_proxy = [](const tuvel_nuvolk::http::Uri&) { return Proxy::direct(); };
  // Short limits let both stalls end well inside the 20 seconds that `wait_for` allows.
  options.limits.connect = 300ms;
  options.limits.frame = 300ms;
  setenv("TUVEL_WS_HOST", endpoint.host().c_str(), 1);

  Reports half;
  Client client(
      endpoint.host(), false, half.peer(),
      [] {
        return Credentials{42, "at", {}};
      },
      options);
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(endpoint.wait_message("login"));
  // The login has been seen by now, so the handshake is over and the frame limit is the one that
  // applies. The sync never becomes whole and must not be reported.
  ASSERT_TRUE(endpoint.send_half_frame(R"({"type":"sync","pad":"xxxxxxxxxxxx"})", false));
  EXPECT_EQ(half.wait_for(2), (std::vector<std::string>{kConnected, kDisconnected}));

  endpoint.withhold_handshake();
  Reports withheld;
  Client late(
      endpoint.host(), false, withheld.peer(),
      [] {
        return Credentials{42, "at", {}};
      },
      options);
  ASSERT_TRUE(late.connect());
  // Connected is missing here because the handshake never completes.
  EXPECT_EQ(withheld.wait_for(1), std::vector<std::string>{kDisconnected});
  unsetenv("TUVEL_WS_HOST");
}

// The channel walks the proxy list as requests do: an entry that fails is marked dead and the
// next one carries the same attempt, direct last.
TEST(ClientOnTheFakeTest, AListWhoseFirstEntryFailsConnectsThroughTheNext) {
  WsEndpoint endpoint;
  FakeProxy good(FakeProxy::Kind::Http);
  FakeProxy garbling_http(FakeProxy::Kind::Http);
  garbling_http.garble(true);
  FakeProxy garbling_socks5(FakeProxy::Kind::Socks5);
  garbling_socks5.garble(true);
  FakeProxy refusing(FakeProxy::Kind::Http);
  refusing.refuse(true);
  // Nothing listens on this port, so the attempt fails at the TCP connect, before any proxy
  // protocol is spoken.
  const std::string closed = "127.0.0.1:" + std::to_string(tuvel_test::net::closed_port());
  struct Case {
    const char* name;
    Proxy failing;
    // Appended to the failing proxy's text with its own separator. When empty, the list has a
    // single entry, and the session must still come up directly.
    std::string then;
    FakeProxy* carrier;  // none: direct
  };
  const std::vector<Case> cases = {
      {"closed port, then DIRECT", Proxy::http(closed), "; DIRECT", nullptr},
      {"closed port alone", Proxy::http(closed), "", nullptr},
      {"socks5 without an acceptable method", Proxy::socks5(garbling_socks5.address()),
       "; DIRECT", nullptr},
      {"http garbage, then a proxy", Proxy::http(garbling_http.address()),
       "; PROXY " + good.address(), &good},
      {"CONNECT refused, then a proxy", Proxy::http(refusing.address()),
       "; PROXY " + good.address(), &good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new selection for each case, so a proxy marked dead in one does not change the route of
    // the next. The client gets a pointer to it, and `run_once` stops the client before returning.
    tuvel_nuvolk::proxy::ProxySelection proxies;
    proxies.set_proxy_resolver(
        std::make_unique<tuvel_nuvolk::proxy::ConstantProxyResolver>(c.failing.display() + c.then));
    // `good` carries two cases, so its count is taken before each run: it goes from 0 to 1 in the
    // first of them and from 1 to 2 in the second.
    const std::size_t carried = c.carrier != nullptr ? c.carrier->asked().size() : 0;
    Options options;
    options.proxies = &proxies;
    const Outcome run = run_once(endpoint, std::move(options), false);
    EXPECT_EQ(run.logins, 1u);
    EXPECT_EQ(run.reports, (std::vector<std::string>{kConnected, R"({"message":{"type":"sync"}})",
                                                     kDisconnected}));
    EXPECT_TRUE(proxies.is_proxy_dead(c.failing));
    if (c.carrier != nullptr) {
      EXPECT_EQ(c.carrier->asked().size(), carried + 1);
    }
  }
}

}  // namespace
}  // namespace tuvel_library::ws::client
