/*
 * Runs the websocket client's stream and handshake over real loopback sockets. A peer class
 * listens on a port of its own and hands each accepted descriptor to a function given by the test,
 * which reads the upgrade request, builds a reply from its key and then holds the connection or
 * returns. The socket tests open a stream first and then run the handshake on it or exchange raw
 * bytes; the URL parsing test needs no peer.
 */
#include "library/sync/ws/stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "fakes/net/socket.h"
#include "library/sync/ws/frames.h"

namespace tuvel_library::ws::stream {
namespace {

using namespace std::chrono_literals;
using tuvel_nuvolk::proxy::Proxy;

// A peer on one socket, played by the test: it gets the accepted descriptor.
class Peer {
 public:
  // The listener is open and port_ filled before the constructor returns, so target() can be used
  // at once. The connection function captures this, so a Peer must stay at one address while its
  // threads run.
  explicit Peer(std::function<void(int)> play) : play_(std::move(play)) {
    const int listener = tuvel_test::net::listen_loopback(port_);
    threads_ = std::make_unique<tuvel_test::net::ConnectionThreads>(
        listener, [this](int fd, std::size_t) { play_(fd); });
  }
  Target target() const {
    auto t = Target::parse("ws://127.0.0.1:" + std::to_string(port_) + "/ws");
    return *t;
  }
  void stop() { threads_->stop(); }

 private:
  std::function<void(int)> play_;
  std::uint16_t port_ = 0;
  // Declared last and so destroyed first: the connection function still uses play_ through this.
  std::unique_ptr<tuvel_test::net::ConnectionThreads> threads_;
};

// Reads one byte at a time so that nothing after the blank line is taken from the socket. If the
// client ends early, the part read so far is returned.
std::string read_head(int fd) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head.push_back(c);
  return head;
}

// The value runs from the end of the header name to the end of that line. With the name at 100 and
// 19 characters long, a 24-character key starts at 119, its line ends at 143, and 143 - 100 - 19
// gives 24. A missing header gives an empty key.
std::string key_of(const std::string& head) {
  const std::string name = "Sec-WebSocket-Key: ";
  const std::size_t at = head.find(name);
  if (at == std::string::npos) return {};
  return head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
}

std::string accept_reply(const std::string& key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         frames::accept_for(key) + "\r\n\r\n";
}

Clock::time_point soon() { return Clock::now() + 20s; }

// A failed open is recorded here without ending the test, because ASSERT macros cannot be used in
// a function that returns a value. Callers must check for null before going on.
std::shared_ptr<Stream> open_direct(const Target& t) {
  auto s = Stream::open(t, Proxy::direct(), {}, Limits{}, soon());
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().debug());
  return s ? *s : nullptr;
}

TEST(TargetTest, UrlsToTargets) {
  auto plain = Target::parse("ws://sync.example/ws");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->secure);
  EXPECT_EQ(plain->port, 80);
  EXPECT_EQ(plain->host_field(), "sync.example");
  auto secure = Target::parse("wss://sync.example/ws");
  ASSERT_TRUE(secure);
  EXPECT_EQ(secure->port, 443);
  auto port = Target::parse("ws://127.0.0.1:8081/ws");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->port, 8081);
  // An explicit port stays in the host field, while the default port 80 above is left out.
  EXPECT_EQ(port->host_field(), "127.0.0.1:8081");
  for (const char* bad : {"http://h/ws", "ws:///ws", "not a url", ""}) {
    auto t = Target::parse(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().text(), std::string("Url error: ") + bad);
  }
}

TEST(StreamTest, HandshakeKeepsTheFramesThatCameWithTheReply) {
  Peer peer([](int fd) {
    const std::string head = read_head(fd);
    // The reply and a four-byte frame go out in one write, so the client may receive both in a
    // single read. Bytes past the blank line must then be handed on in early_bytes, or the first
    // frame would be lost.
    tuvel_test::net::write_all(fd, accept_reply(key_of(head)) + "\x81\x02{}");
    char c;
    while (::read(fd, &c, 1) == 1) {
    }
  });
  auto s = open_direct(peer.target());
  ASSERT_TRUE(s);
  auto c = handshake(s, peer.target(), soon());
  ASSERT_TRUE(c) << c.error().debug();
  EXPECT_EQ(c->early_bytes, "\x81\x02{}");
  s->shutdown();
}

TEST(StreamTest, HandshakeRefusals) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& key)> reply;
  };
  // In turn: a well-formed reply computed from another key, a status other than 101, 20000 bytes
  // without a blank line, and a reply that stops inside the status line.
  const std::vector<Case> cases = {
      {"wrong accept", [](const std::string&) { return accept_reply("other"); }},
      {"not 101", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n\r\n"); }},
      {"endless head",
       [](const std::string&) { return "HTTP/1.1 101 x\r\n" + std::string(20000, 'x'); }},
      {"closed", [](const std::string&) { return std::string("HTTP/1.1 1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer([&](int fd) {
      const std::string head = read_head(fd);
      tuvel_test::net::write_all(fd, c.reply(key_of(head)));
    });
    auto s = open_direct(peer.target());
    ASSERT_TRUE(s);
    EXPECT_FALSE(handshake(s, peer.target(), soon()));
  }
}

TEST(StreamTest, SilentServerEndsTheHandshakeAtTheDeadline) {
  Peer peer([&](int fd) {
    read_head(fd);
    char c;
    while (::read(fd, &c, 1) == 1) {
    }
  });
  auto s = open_direct(peer.target());
  ASSERT_TRUE(s);
  // The peer has read the request and never answers, so only this short deadline can end the call.
  auto c = handshake(s, peer.target(), Clock::now() + 200ms);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), error::Kind::IoError);
  s->shutdown();
}

TEST(StreamTest, RefusedConnectionIsAnIoError) {
  Target refused =
      *Target::parse("ws://127.0.0.1:" + std::to_string(tuvel_test::net::closed_port()) + "/ws");
  auto r = Stream::open(refused, Proxy::direct(), {}, Limits{}, soon());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "IO Error");
}

// One thread blocked in a read while another writes: the writer is not held up, and a shutdown
// ends the blocked reader.
TEST(StreamTest, ReaderAndWriterRunTogetherAndShutdownEndsTheReader) {
  // Declared before the peer, whose thread sets it, so that it is destroyed after the peer.
  std::promise<std::string> received;
  Peer peer([&](int fd) {
    std::string got;
    char buf[256];
    // TCP keeps no message boundaries, so "hello" may arrive in several pieces.
    while (got.size() < 5) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    received.set_value(got);
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  auto s = open_direct(peer.target());
  ASSERT_TRUE(s);
  std::promise<std::expected<std::size_t, error::Error>> read_result;
  std::thread reader([&] {
    char buf[16];
    // No deadline is given and the peer sends nothing, so the read can end only through the
    // shutdown below.
    read_result.set_value(s->read_some(buf, sizeof buf, std::nullopt));
  });
  ASSERT_TRUE(s->write_all("hello", soon()));
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(got.get(), "hello");
  s->shutdown();
  auto r = read_result.get_future();
  ASSERT_EQ(r.wait_for(20s), std::future_status::ready);
  auto n = r.get();
  // The ended read may show up as an error or as zero bytes; both count.
  EXPECT_TRUE(!n || *n == 0);
  reader.join();
}

}  // namespace
}  // namespace tuvel_library::ws::stream
