// Clients that do not behave, and the `curl` program as the front end's stand-in.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fakes/child_process.h"
#include "fakes/net/socket.h"
#include "library/media/file_server/file_server.h"
#include "library/media/file_server/reply.h"
#include "library/media/file_server/server_fixture.h"
#include "library/media/picture_files.h"

namespace tuvel_library::file_server {
namespace {

using test_support::FileServerTest;
using test_support::RawReply;

using FileServerClients = FileServerTest;

TEST_F(FileServerClients, SilentAndDribblingClientsAreDroppedAtTheReadTimeOut) {
  using namespace std::chrono_literals;
  // One byte every half second never completes a head: the limit is on the whole head.
  auto dribbling = std::async(std::launch::async, [this] {
    RawReply out;
    const auto began = std::chrono::steady_clock::now();
    const int fd = tuvel_test::net::connect_loopback(port_);
    const std::string head = "GET /thumbs/1 HTTP/1.1\r\nX-Slow: " + std::string(40, 'a');
    for (char c : head) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
        out.closed = true;
        break;
      }
      char got;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 500) > 0) {
        out.closed = ::recv(fd, &got, 1, 0) <= 0;
        if (!out.closed) out.bytes += got;
        break;
      }
    }
    out.after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    ::close(fd);
    return out;
  });
  std::this_thread::sleep_for(50ms);
  // Enough silent ones to fill the pool and queue seven behind it, were they handed to it. The
  // listener hands a silent connection over about a second after it was made; the time-out runs
  // from there.
  std::vector<std::future<RawReply>> silent;
  for (std::size_t i = 0; i < kPoolSize + 6; ++i) {
    silent.push_back(std::async(std::launch::async, [this] { return exchange("", 9s); }));
    std::this_thread::sleep_for(5ms);
  }
  const RawReply slow = dribbling.get();
  EXPECT_TRUE(slow.closed);
  EXPECT_EQ(slow.bytes, "");
  EXPECT_GE(slow.after, 4900ms);
  EXPECT_LT(slow.after, 6500ms);
  const RawReply quiet = silent.front().get();
  EXPECT_TRUE(quiet.closed);
  EXPECT_EQ(quiet.bytes, "");
  EXPECT_GE(quiet.after, 4900ms);
  EXPECT_LT(quiet.after, 7500ms);
  EXPECT_NE(log().find("Error handling request: IO Error: Connection timed out (os error 110)"),
            std::string::npos);
  // Their heads never came: none of them reached the pool.
  EXPECT_EQ(log().find("Recv request:  queued: "), std::string::npos);
  EXPECT_EQ(log().find("Accept error"), std::string::npos);  // a quiet listener is no failure
}

// Requests whose heads have come wait for a free thread of the pool; one that finds six waiting
// before it is logged. (The host's replies wait until all have asked, well within the 5 s a
// pass-through may take.)
TEST_F(FileServerClients, RequestsBeyondThePoolWaitForAThreadAndTheWaitIsLogged) {
  using namespace std::chrono_literals;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const std::string picture =
      "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n\r\nJPEG";
  host_.route("GET", "/slow_/fw/480", [&](const tuvel_test::net::ReceivedRequest&) {
    released.wait();
    tuvel_test::net::Reply reply;
    reply.raw = picture;
    return reply;
  });
  remote_pin(1, "slow");
  std::vector<std::future<RawReply>> asked;
  const auto ask = [&] {
    asked.push_back(
        std::async(std::launch::async, [this] { return exchange(get_line("/thumbs/1"), 30s); }));
  };
  const auto until = [](const auto& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return done();
  };
  for (std::size_t i = 0; i < kPoolSize; ++i) ask();
  // Every thread of the pool waits for the host.
  EXPECT_TRUE(until([&] { return host_.requests().size() == kPoolSize; }));
  for (int i = 0; i < 7; ++i) ask();
  EXPECT_TRUE(until([&] {
    return log().find("Recv request:  queued: 6, active: 20, max: 20\n") != std::string::npos;
  })) << log();
  release.set_value();
  for (auto& answer : asked) EXPECT_EQ(answer.get().bytes, picture);
  EXPECT_EQ(host_.requests().size(), kPoolSize + 7);
}

TEST_F(FileServerClients, AClientThatStopsReadingIsDroppedAtTheWriteTimeOut) {
  using namespace std::chrono_literals;
  // A client with a small window and a reply far larger than the buffers can hold.
  library_pin(5, "huge.png", std::vector<std::uint8_t>(32 << 20, 0x5a));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port_);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  const std::string request = get_line("/masters/5");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const auto began = std::chrono::steady_clock::now();
  const std::string expected = "Error handling request: IO Error: Resource temporarily unavailable";
  while (log().find(expected) == std::string::npos &&
         std::chrono::steady_clock::now() - began < 60s) {
    std::this_thread::sleep_for(100ms);
  }
  const auto waited = std::chrono::steady_clock::now() - began;
  // Each write waits at most the time-out; one that moved a few bytes is followed by another.
  EXPECT_NE(log().find(expected), std::string::npos);
  EXPECT_GE(waited, 9s);
  ::close(fd);
}

// A server whose replies may take two seconds to write.
class FileServerSlowReaders : public FileServerTest {
 protected:
  FileServerSlowReaders() : FileServerTest(std::chrono::seconds(2)) {}
};

TEST_F(FileServerSlowReaders, AClientThatReadsSteadilyButSlowlyIsDroppedAtTheReplysWriteTime) {
  using namespace std::chrono_literals;
  // Every write moves a few bytes, so the time-out of one write never comes; the reply's whole
  // write time does.
  library_pin(5, "huge.png", std::vector<std::uint8_t>(32 << 20, 0x5a));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port_);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  const std::string request = get_line("/masters/5");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const std::string expected = "Error handling request: IO Error: Connection timed out";
  const auto began = std::chrono::steady_clock::now();
  std::size_t received = 0;
  char buffer[1024];
  while (log().find(expected) == std::string::npos &&
         std::chrono::steady_clock::now() - began < 30s) {
    // About 50 KB/s: a kilobyte, then a pause.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(log().find(expected), std::string::npos) << received << " bytes read";
  EXPECT_LT(received, std::size_t{32} << 20);
  ::close(fd);
}

TEST_F(FileServerClients, TheCurlProgram) {
  const std::vector<std::uint8_t> picture =
      tuvel_test::media::png_bytes(tuvel_test::media::test_picture(16, 16));
  ASSERT_TRUE(thumbs_->write_thumb(3, picture, "image/png"));
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  const auto curl = [&](std::vector<std::string> args) {
    args.insert(args.begin(),
                {"--silent", "--show-error", "--include", "--noproxy", "*", "--max-time", "20"});
    return tuvel_test::run_child(
        {.program = "/usr/bin/curl", .args = std::move(args), .env = tuvel_test::clean_env()});
  };
  const auto thumb = curl({base + "/thumbs/3"});
  ASSERT_EQ(thumb.status, 0) << thumb.err;
  const auto reply = test_support::parse_reply(thumb.out);
  EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(*reply.field("Content-Length"), std::to_string(picture.size()));
  EXPECT_EQ(reply.body, std::string(picture.begin(), picture.end()));

  const auto posted = curl({"--data", "a=1", base + "/thumbs/3"});
  EXPECT_EQ(test_support::parse_reply(posted.out).body, reply.body);

  const std::vector<std::vector<std::string>> refused = {
      {"--header", "Host: rebound.example:" + std::to_string(port_), base + "/thumbs/3"},
      {"--path-as-is", base + "/masters/../../../../etc/passwd"},
      {"--path-as-is", base + "/thumbs/%2e%2e/3"},
      {base + "/avatars/..%2F..%2Fetc"},
  };
  for (const auto& args : refused) {
    const auto r = curl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kNotFoundReply) << args.back();
  }
}

}  // namespace
}  // namespace tuvel_library::file_server
