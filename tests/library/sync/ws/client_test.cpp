#include "library/sync/ws/client.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json/write.h"
#include "fakes/dispatch_peer.h"
#include "fakes/net/socket.h"
#include "fakes/net/tls.h"
#include "fakes/child_process.h"
#include "fakes/test_log.h"
#include "library/sync/ws/frames.h"

namespace tuvel_library::ws::client {
namespace {

using namespace std::chrono_literals;
namespace net = tuvel_test::net;

// A small websocket server played inside the test: it answers the handshake and records the
// client's text messages; the test sends it raw server bytes.
class Server {
 public:
  Server() {
    const int listener = net::listen_loopback(port_);
    threads_ = std::make_unique<net::ConnectionThreads>(
        listener, [this](int fd, std::size_t n) { serve(fd, n); });
  }
  ~Server() { threads_->stop(); }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::size_t accepted() const { return threads_->accepted(); }

  // The client's text messages so far, over all connections.
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::vector<std::string> wait_texts(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return texts_.size() >= n; });
    return texts_;
  }
  bool wait_closed_frames(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return close_frames_ >= n; });
  }
  // Bytes to the newest connection.
  void send(std::string bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return fd_ >= 0; });
    net::write_all(fd_, bytes);
  }
  void hold_handshake(bool on) { hold_ = on; }

 private:
  void serve(int fd, std::size_t) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) {
      head.push_back(c);
    }
    if (hold_) {
      while (::read(fd, &c, 1) == 1) {
      }
      return;
    }
    const std::string name = "Sec-WebSocket-Key: ";
    const std::size_t at = head.find(name);
    if (at == std::string::npos) return;
    const std::string key = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
    // The connection is the newest before its client can see the 101 (and log in): a test that
    // waits for the login then writes to this one, not to the last.
    {
      std::lock_guard lock(mutex_);
      fd_ = fd;
    }
    changed_.notify_all();
    net::write_all(fd,
                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                       frames::accept_for(key) + "\r\n\r\n");
    // The client's frames: masked, short enough here for the 16-bit form at most.
    std::string buf;
    char chunk[4096];
    while (true) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      while (buf.size() >= 2) {
        const auto b0 = static_cast<std::uint8_t>(buf[0]);
        std::size_t len = static_cast<std::uint8_t>(buf[1]) & 0x7F;
        std::size_t head_size = 2;
        if (len == 126) {
          if (buf.size() < 4) break;
          len = (static_cast<std::uint8_t>(buf[2]) << 8) | static_cast<std::uint8_t>(buf[3]);
          head_size = 4;
        }
        if (buf.size() < head_size + 4 + len) break;
        frames::Mask mask;
        for (int i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(buf[head_size + i]);
        std::string payload = buf.substr(head_size + 4, len);
        frames::apply_mask(payload.data(), payload.size(), mask);
        buf.erase(0, head_size + 4 + len);
        std::lock_guard lock(mutex_);
        if ((b0 & 0x0F) == 0x1) texts_.push_back(payload);
        if ((b0 & 0x0F) == 0x8) ++close_frames_;
        changed_.notify_all();
      }
    }
  }

  std::uint16_t port_ = 0;
  std::atomic<bool> hold_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  std::size_t close_frames_ = 0;
  int fd_ = -1;
  std::unique_ptr<net::ConnectionThreads> threads_;
};

// What the client hands the core's main loop ("server" notifications), as compact texts.
class Core {
 public:
  std::unique_ptr<tuvel_rpc::Peer> peer() {
    return std::make_unique<tuvel_test::DispatchPeer>(
        [this](std::string_view, tuvel_rpc::Value params) {
          std::lock_guard lock(mutex_);
          seen_.push_back(tuvel_base::json::to_text(params));
          changed_.notify_all();
        });
  }
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return seen_.size() >= n; });
    return seen_;
  }
  bool wait_count(const std::string& text, std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] {
      return static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), text)) >= n;
    });
  }
  std::string last() {
    std::lock_guard lock(mutex_);
    return seen_.empty() ? std::string() : seen_.back();
  }
  std::size_t count(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), text));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

const std::string kClientConnected = R"({"message":{"type":"connected"}})";
const std::string kClientDisconnected = R"({"message":{"type":"disconnected"}})";
const std::string kLogin =
    R"({"type":"login","user_id":7,"access_token":"tok","refresh_token":"ref","core_version":"0.4.4"})";

std::string server_text(std::string_view text) {
  std::string out = {static_cast<char>(0x81), static_cast<char>(text.size())};
  return out + std::string(text);
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() { setenv("TUVEL_WS_HOST", server_.host().c_str(), 1); }
  ~ClientTest() override { unsetenv("TUVEL_WS_HOST"); }

  Client make(CredentialSource who, Options options = {}) {
    options.resolve_proxy = [](const tuvel_nuvolk::http::Uri&) {
      return tuvel_nuvolk::proxy::Proxy::direct();
    };
    return Client("unused.example", false, core_.peer(), std::move(who), std::move(options));
  }
  static CredentialSource signed_in() {
    return [] { return Credentials{7, "tok", std::string("ref")}; };
  }
  void wait_connected(const Client& client) {
    for (int i = 0; i < 2000 && !client.is_logged_in(); ++i) std::this_thread::sleep_for(5ms);
  }

  Server server_;
  Core core_;
};

TEST_F(ClientTest, LoginFirstThenConnectedAndServerMessagesReachTheCore) {
  Client client = make(signed_in());
  EXPECT_EQ(client.url(), "ws://" + server_.host() + "/ws");
  ASSERT_TRUE(client.connect());
  EXPECT_EQ(server_.wait_texts(1), std::vector<std::string>{kLogin});
  EXPECT_EQ(core_.wait_for(1), std::vector<std::string>{kClientConnected});
  // A ping frame gets the text pong; the text pong is dropped; binary is skipped; sync goes on.
  server_.send(std::string("\x89\x01p", 3));
  server_.send(server_text(R"({"type":"pong"})"));
  server_.send(std::string("\x82\x01z", 3));
  server_.send(server_text(R"({"type":"sync"})"));
  EXPECT_EQ(server_.wait_texts(2)[1], R"({"type":"pong"})");
  EXPECT_EQ(core_.wait_for(2),
            (std::vector<std::string>{kClientConnected, R"({"message":{"type":"sync"}})"}));
  // The server's close frame: one close frame back, one disconnected.
  server_.send(std::string("\x88\x00", 2));
  EXPECT_TRUE(server_.wait_closed_frames(1));
  EXPECT_EQ(core_.wait_for(3).back(), kClientDisconnected);
  EXPECT_FALSE(client.is_connected());
  auto dropped = client.send_message(Message{Message::Sync{}});
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(*dropped);
}

// Inputs that end the channel, each with one disconnected and no message for the bad frame.
TEST_F(ClientTest, BadServerInputsEndTheChannelOnce) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"bad json", server_text("{nope")},
      {"unknown type", server_text(R"({"type":"what"})")},
      {"text close", server_text(R"({"type":"close"})")},
      {"masked", std::string("\x81\x82\0\0\0\0{}", 8)},
      {"reserved bits", std::string("\xC1\x02{}", 4)},
      {"2^63 announced", std::string("\x81\x7F\x80\0\0\0\0\0\0\0", 10)},
      {"control over 125", std::string("\x89\x7E\x00\x7E", 4) + std::string(126, 'p')},
  };
  std::size_t ended = 0;
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Client client = make(signed_in());
    ASSERT_TRUE(client.connect());
    wait_connected(client);
    ASSERT_TRUE(client.is_connected());
    server_.send(bytes);
    ++ended;
    for (int i = 0; i < 2000 && core_.count(kClientDisconnected) < ended; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(core_.count(kClientDisconnected), ended);
    EXPECT_EQ(core_.count(kClientConnected), ended);
  }
  EXPECT_EQ(core_.wait_for(2 * cases.size()).size(), 2 * cases.size()) << "no other message";
}

// Messages queued together go out whole and in order; what was queued after a close is not sent.
TEST_F(ClientTest, ABurstArrivesInOrderAndACloseEndsItsTail) {
  Client client = make(signed_in());
  ASSERT_TRUE(client.connect());
  server_.wait_texts(1);
  wait_connected(client);
  auto sent = client.send_message(Message{Message::Sync{}});
  ASSERT_TRUE(sent);
  ASSERT_TRUE(*sent);
  std::vector<std::string> expected = {kLogin, R"({"type":"sync"})"};
  for (int i = 0; i < 300; ++i) {
    const bool pause = i % 2 == 0;
    ASSERT_TRUE(client.send_message(pause ? Message{Message::PauseSync{}}
                                          : Message{Message::ResumeSync{}}));
    expected.push_back(pause ? R"({"type":"pause_sync"})" : R"({"type":"resume_sync"})");
  }
  client.close();
  (void)client.send_message(Message{Message::Sync{}});
  EXPECT_TRUE(server_.wait_closed_frames(1));
  EXPECT_EQ(core_.wait_for(2).back(), kClientDisconnected);
  EXPECT_EQ(server_.texts(), expected);
}

// A channel that reads as up takes a message at once: nothing asked for just as it comes up (a
// merge's pause) is dropped between the login and the hand-over of its send queue.
TEST_F(ClientTest, AChannelThatReadsAsUpQueuesWhatIsSent) {
  for (int round = 0; round < 20; ++round) {
    Client client = make(signed_in());
    ASSERT_TRUE(client.connect());
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!client.is_connected() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(client.is_connected()) << "round " << round;
    auto sent = client.send_message(Message{Message::PauseSync{}});
    ASSERT_TRUE(sent);
    EXPECT_TRUE(*sent) << "round " << round;
    client.close();
    server_.wait_closed_frames(static_cast<std::size_t>(round) + 1);
    core_.wait_for(2 * static_cast<std::size_t>(round) + 2);
  }
}

TEST_F(ClientTest, TwoConnectsAtOnceGiveOneAttemptAndOneLogin) {
  Client client = make(signed_in());
  std::thread other([&] { (void)client.connect(); });
  (void)client.connect();
  other.join();
  server_.wait_texts(1);
  wait_connected(client);
  (void)client.connect();
  server_.send(server_text(R"({"type":"sync"})"));
  core_.wait_for(2);
  EXPECT_EQ(server_.accepted(), 1u);
  EXPECT_EQ(server_.texts(), std::vector<std::string>{kLogin});
  client.close();
  core_.wait_for(3);
}

// Signed out the channel comes up without a login; the sign-in logs it in, and a pause asked
// for before stands and follows the login.
TEST_F(ClientTest, SignInOnAChannelUpLogsInAndAStandingPauseFollows) {
  auto account = std::make_shared<std::atomic<bool>>(false);
  Client client = make([account]() -> std::optional<Credentials> {
    if (!account->load()) return std::nullopt;
    return Credentials{7, "tok", std::string("ref")};
  });
  auto early = client.pause_sync();
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early) << "not connected: dropped, but kept";
  ASSERT_TRUE(client.connect());
  EXPECT_EQ(core_.wait_for(1), std::vector<std::string>{kClientConnected});
  EXPECT_TRUE(server_.texts().empty());
  account->store(true);
  ASSERT_TRUE(client.connect());
  EXPECT_EQ(server_.wait_texts(2), (std::vector<std::string>{kLogin, R"({"type":"pause_sync"})"}));
  // After a resume nothing stands.
  for (int i = 0; i < 2000; ++i) {
    auto r = client.resume_sync();
    if (r && *r) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(server_.wait_texts(3).back(), R"({"type":"resume_sync"})");
  client.close();
  EXPECT_EQ(core_.wait_for(2).back(), kClientDisconnected);
}

TEST_F(ClientTest, AQuietChannelPingsAndAWithheldHandshakeEndsAtTheLimit) {
  tuvel_test::use_test_log();
  Options quick;
  quick.idle_ping = 50ms;
  Client client = make(signed_in(), quick);
  ASSERT_TRUE(client.connect());
  const auto texts = server_.wait_texts(2);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[1], R"({"type":"ping"})");
  client.close();
  core_.wait_for(2);

  server_.hold_handshake(true);
  const std::size_t timeouts = tuvel_test::test_log_count("Websocket connection timeout: ");
  Options stalled;
  stalled.limits.connect = 300ms;
  Client late = make(signed_in(), stalled);
  ASSERT_TRUE(late.connect());
  EXPECT_EQ(core_.wait_for(3).back(), kClientDisconnected);
  EXPECT_EQ(core_.count(kClientDisconnected), 2u);
  EXPECT_EQ(core_.count(kClientConnected), 1u);
  EXPECT_EQ(tuvel_test::test_log_count("Websocket connection timeout: "), timeouts + 1);
}

TEST_F(ClientTest, ARefusedConnectionEndsWithOneDisconnectedAndNoTimeout) {
  tuvel_test::use_test_log();
  setenv("TUVEL_WS_HOST", ("127.0.0.1:" + std::to_string(net::closed_port())).c_str(), 1);
  const std::size_t timeouts = tuvel_test::test_log_count("Websocket connection timeout: ");
  const std::size_t errors = tuvel_test::test_log_count("Websocket connect error: IO Error");
  Client client = make(signed_in());
  ASSERT_TRUE(client.connect());
  EXPECT_EQ(core_.wait_for(1), std::vector<std::string>{kClientDisconnected});
  for (int i = 0; i < 2000 && (client.is_connecting() || client.is_connected()); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(client.is_connecting());
  EXPECT_EQ(tuvel_test::test_log_count("Websocket connection timeout: "), timeouts);
  EXPECT_EQ(tuvel_test::test_log_count("Websocket connect error: IO Error"), errors + 1);
}

namespace ws_flood_peer {

// The threads of this process named `name`, by their /proc entries.
std::vector<std::string> threads_named(const std::string& name) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found.push_back(entry.path().string());
  }
  return found;
}

// A server (plain or TLS) that answers the handshake, then sends ping frames without end and
// never reads.
class PingFlood {
 public:
  PingFlood(bool tls, std::string frame) : frame_(std::move(frame)) {
    if (tls) tls_ = std::make_unique<net::TlsServerContext>(dir_.path());
    const int listener = net::listen_loopback(port_);
    threads_ = std::make_unique<net::ConnectionThreads>(
        listener, [this](int fd, std::size_t) { serve(fd); });
  }
  ~PingFlood() { threads_->stop(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void serve(int fd) {
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(tls_->get());
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
      }
    }
    serve_on(fd, ssl);
    if (ssl != nullptr) SSL_free(ssl);
  }
  void serve_on(int fd, SSL* ssl) {
    auto read_byte = [&](char& c) {
      return ssl != nullptr ? SSL_read(ssl, &c, 1) == 1 : ::read(fd, &c, 1) == 1;
    };
    // Writes that wait at most a moment, so that the loop sees the end of the test.
    const timeval moment{0, 50'000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &moment, sizeof moment);
    auto write = [&](std::string_view bytes) {
      if (ssl != nullptr) return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
      return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
    };
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && read_byte(c)) head.push_back(c);
    const std::string name = "Sec-WebSocket-Key: ";
    const std::size_t at = head.find(name);
    if (at == std::string::npos) return;
    const std::string key = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
    if (!write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
               frames::accept_for(key) + "\r\n\r\n")) {
      return;
    }
    std::string burst;
    for (int i = 0; i < 64; ++i) burst += frame_;
    int failures = 0;
    while (!threads_->stopping().load() && failures < 400) {
      // About 30,000 frames a second: a flood, yet no flood of the test's own memory.
      std::this_thread::sleep_for(2ms);
      if (write(burst)) {
        failures = 0;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ++failures;
      } else {
        return;
      }
    }
  }

  std::string frame_;
  tuvel_test::TempDir dir_;
  std::unique_ptr<net::TlsServerContext> tls_;
  std::uint16_t port_ = 0;
  std::unique_ptr<net::ConnectionThreads> threads_;
};


// A server that answers the handshake and reads nothing until told to; then it reads every
// client frame until the close frame.
class Holdout {
 public:
  struct Frame {
    std::uint8_t opcode;
    std::string payload;
  };

  Holdout() {
    const int listener = net::listen_loopback(port_);
    // Accepted connections take the listener's small receive buffer: the client's writes
    // soon wait.
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    threads_ = std::make_unique<net::ConnectionThreads>(
        listener, [this](int fd, std::size_t) { serve(fd); });
  }
  ~Holdout() { threads_->stop(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  void send(const std::string& bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return fd_ >= 0; });
    net::write_all(fd_, bytes);
  }
  void start_reading() {
    std::lock_guard lock(mutex_);
    reading_ = true;
    changed_.notify_all();
  }
  // The client's frames, once its close frame came.
  std::vector<Frame> wait_closed() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return closed_; });
    return frames_;
  }

 private:
  void serve(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head.push_back(c);
    const std::string name = "Sec-WebSocket-Key: ";
    const std::size_t at = head.find(name);
    if (at == std::string::npos) return;
    const std::string key = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
    net::write_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                           frames::accept_for(key) + "\r\n\r\n");
    {
      std::unique_lock lock(mutex_);
      fd_ = fd;
      changed_.notify_all();
      changed_.wait(lock, [&] { return reading_ || threads_->stopping().load(); });
    }
    std::string buf;
    std::vector<char> chunk(1 << 16);
    while (true) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n <= 0) break;
      buf.append(chunk.data(), static_cast<std::size_t>(n));
      std::size_t used = 0;
      while (buf.size() - used >= 2) {
        const std::string_view rest = std::string_view(buf).substr(used);
        std::uint64_t len = static_cast<std::uint8_t>(rest[1]) & 0x7F;
        std::size_t head_size = 2;
        if (len >= 126) {
          head_size = len == 126 ? 4 : 10;
          if (rest.size() < head_size) break;
          len = 0;
          for (std::size_t i = 2; i < head_size; ++i) {
            len = (len << 8) | static_cast<std::uint8_t>(rest[i]);
          }
        }
        if (rest.size() < head_size + 4 + len) break;
        frames::Mask mask;
        for (int i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(rest[head_size + i]);
        std::string payload(rest.substr(head_size + 4, len));
        frames::apply_mask(payload.data(), payload.size(), mask);
        used += head_size + 4 + len;
        const auto opcode = static_cast<std::uint8_t>(rest[0] & 0x0F);
        std::lock_guard lock(mutex_);
        // The big texts only stuffed the way: kept without their payload.
        frames_.push_back(Frame{opcode, payload.size() > 1000 ? std::string() : payload});
        if (opcode == 0x8) {
          closed_ = true;
          changed_.notify_all();
          return;
        }
      }
      buf.erase(0, used);
    }
  }

  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int fd_ = -1;
  bool reading_ = false;
  bool closed_ = false;
  std::vector<Frame> frames_;
  std::unique_ptr<net::ConnectionThreads> threads_;
};

}  // namespace ws_flood_peer

// A server that floods pings and takes nothing the client sends: the send side gives the
// connection up (a write that cannot finish, or a close), and the receive thread ends with it
// instead of reading on; nothing the server sends after the end reaches the core.
TEST_F(ClientTest, AFloodingPeerThatNeverReadsLeavesNoReceiveThreadBehind) {
  enum class End { Close, Stuffed };
  struct Case {
    const char* name;
    bool tls;
    std::string frame;
    // How the client gives the connection up: its own close, or a write that cannot finish
    // because the server takes nothing.
    End end;
  };
  const std::string ping("\x89\x04ping", 6);
  const std::string text_ping = server_text(R"({"type":"ping"})");
  const std::vector<Case> cases = {
      {"ping frames, send timed out", false, ping, End::Stuffed},
      {"ping frames over tls, send timed out", true, ping, End::Stuffed},
      {"ping frames over tls, closed", true, ping, End::Close},
      {"text pings, closed", false, text_ping, End::Close},
      {"text pings over tls, send timed out", true, text_ping, End::Stuffed},
  };
  Message::RepairHashTree stuffing;
  stuffing.leaves.assign(4096, std::string(20, 'a'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ws_flood_peer::PingFlood flood(c.tls, c.frame);
    setenv("TUVEL_WS_HOST", flood.host().c_str(), 1);
    Options quick;
    quick.limits.frame = 500ms;
    quick.limits.unacknowledged = 1000ms;
    quick.switches = tuvel_nuvolk::http_client::Switches{.verify_peer = false, .verify_host = false};
    quick.resolve_proxy = [](const tuvel_nuvolk::http::Uri&) {
      return tuvel_nuvolk::proxy::Proxy::direct();
    };
    Client client("unused.example", c.tls, core_.peer(), signed_in(), quick);
    const std::size_t ended = core_.count(kClientDisconnected) + 1;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(core_.wait_count(kClientConnected, ended));
    if (c.end == End::Close) client.close();
    for (int i = 0; i < 4000 && core_.count(kClientDisconnected) < ended; ++i) {
      if (c.end == End::Stuffed) (void)client.send_message(Message{stuffing});
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(core_.wait_count(kClientDisconnected, ended));
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!ws_flood_peer::threads_named("ws_recv").empty() &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ws_flood_peer::threads_named("ws_recv"), std::vector<std::string>{});
    EXPECT_EQ(core_.last(), kClientDisconnected) << "no message of the given-up connection follows";
  }
}

// Pings that come while the send loop waits on a server that takes nothing are answered once,
// for the latest of them: the answers owed do not pile up in the queue.
TEST_F(ClientTest, PingsThatWaitForTheSendLoopGetOneAnswerForTheLatest) {
  ws_flood_peer::Holdout server;
  setenv("TUVEL_WS_HOST", server.host().c_str(), 1);
  Client client = make(signed_in());
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(core_.wait_count(kClientConnected, 1));
  // Far more than the socket buffers take: the send loop waits inside a write.
  Message::RepairHashTree stuffing;
  stuffing.leaves.assign(12'000, std::string(20, 'a'));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(client.send_message(Message{stuffing}));
  constexpr int kPings = 500;
  std::string pings;
  for (int i = 0; i < kPings; ++i) {
    const std::string payload = "p" + std::to_string(i);
    pings += static_cast<char>(0x89);
    pings += static_cast<char>(payload.size());
    pings += payload;
  }
  server.send(pings + server_text(R"({"type":"sync"})"));
  // The sync comes after every ping: each of them has been read.
  ASSERT_TRUE(core_.wait_count(R"({"message":{"type":"sync"}})", 1));
  server.start_reading();
  client.close();
  std::vector<std::string> pong_frames;
  std::size_t text_pongs = 0;
  for (const auto& frame : server.wait_closed()) {
    if (frame.opcode == 0xA) pong_frames.push_back(frame.payload);
    if (frame.opcode == 0x1 && frame.payload == R"({"type":"pong"})") ++text_pongs;
  }
  ASSERT_FALSE(pong_frames.empty());
  EXPECT_EQ(pong_frames.back(), "p" + std::to_string(kPings - 1));
  EXPECT_LE(pong_frames.size(), 2u) << "one answer owed at a time, not one per ping";
  EXPECT_EQ(text_pongs, pong_frames.size());
  // The connection's thread reports its end before the core it reports to goes.
  EXPECT_TRUE(core_.wait_count(kClientDisconnected, 1));
}

}  // namespace
}  // namespace tuvel_library::ws::client
