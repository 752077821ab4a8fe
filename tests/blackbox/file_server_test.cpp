// The running core's local file server, reached by the `curl` program as the front end reaches
// it: the port it logs, the fixed reply for an image it does not have, the Host check, and
// another local process that holds connections without reading.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "blackbox/core_session.h"
#include "fakes/child_process.h"
#include "fakes/net/socket.h"

namespace {

namespace fs = std::filesystem;
using tuvel_test::CoreSession;
using tuvel_test::TempDir;

// The port the core's latest start logged.
std::string logged_port(const CoreSession& core) {
  const std::string log = core.log();
  const std::string mark = "File Server Listening on port: ";
  const auto at = log.rfind(mark);
  if (at == std::string::npos) return "";
  return log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
}

// A connection to the port with a receive buffer of 4 KiB: what it does not read soon fills it.
int small_window(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes the connection, for at most `limit`; the bytes read.
std::string read_to_close(int fd, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"-s", "-i", "--max-time", "10"});
  auto r = tuvel_test::run_child(
      {.program = "/usr/bin/curl", .args = std::move(args), .env = tuvel_test::clean_env()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(RunningCoreFileServer, ServesOnTheLoggedPortToItsOwnHostOnly) {
  TempDir dir;
  CoreSession core(dir.path());
  core.start_signed_out();

  const std::string port = logged_port(core);
  ASSERT_FALSE(port.empty()) << core.log();
  ASSERT_GT(std::stoi(port), 0);

  const std::string missing = curl({"http://127.0.0.1:" + port + "/thumbs/12345"});
  EXPECT_EQ(missing.size(), 114u) << missing;
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 404")) << missing;
  // A page that reaches the port through another name (DNS rebinding) gets nothing.
  const std::string rebound =
      curl({"-H", "Host: attacker.example:" + port, "http://127.0.0.1:" + port + "/thumbs/12345"});
  EXPECT_TRUE(rebound.starts_with("HTTP/1.1 404")) << rebound;
  EXPECT_EQ(core.finish(), 0);
}

// Another local process asks for a large picture on many connections and never reads it, and
// opens more connections whose request it never finishes. A picture that the front end asks for
// meanwhile is answered while every one of them still holds on: none of them holds one of the
// server's threads while it waits.
TEST(RunningCoreFileServer, ClientsThatDoNotReadHoldUpNoOneElse) {
  TempDir dir;
  const fs::path big = dir / "big.png";
  std::ofstream(big, std::ios::binary) << std::string(9 << 20, 'x');
  {
    CoreSession first(dir.path());
    first.start_signed_out();
    ASSERT_EQ(first.finish(), 0);
  }
  tuvel_test::exec_main_db(
      dir / "data",
      "INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, img_height, "
      "file_location, file_url) VALUES (1, 0, 'big.png', " + std::to_string(9 << 20) +
          ", 'image/png', 10, 10, 0, '" + big.string() + "')");
  CoreSession core(dir.path());
  core.start_signed_out();
  const std::string port_text = logged_port(core);
  ASSERT_FALSE(port_text.empty()) << core.log();
  const auto port = static_cast<std::uint16_t>(std::stoi(port_text));
  const std::string host = "Host: 127.0.0.1:" + port_text + "\r\n";

  constexpr int kEach = 25;  // more than the server has threads
  std::vector<int> held;
  for (int i = 0; i < kEach; ++i) {
    const int fd = small_window(port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    const std::string request = "GET /masters/1 HTTP/1.1\r\n" + host + "\r\n";
    ASSERT_TRUE(tuvel_test::net::write_all(fd, request));
  }
  // Each has its reply begun: the server writes to every one of them.
  for (const int fd : held) {
    char first = 0;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60'000), 1) << core.log();
    ASSERT_EQ(::recv(fd, &first, 1, 0), 1);
  }
  for (int i = 0; i < kEach; ++i) {
    const int fd = tuvel_test::net::connect_loopback(port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    ASSERT_TRUE(tuvel_test::net::write_all(fd, "GET /thumbs/1 HTTP/1.1\r\n" + host));
  }

  const int fd = tuvel_test::net::connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(tuvel_test::net::write_all(fd, "GET /thumbs/12345 HTTP/1.1\r\n" + host + "\r\n"));
  const std::string answer = read_to_close(fd, std::chrono::seconds(60));
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found")) << answer;
  // No connection of the other process was given up before the answer came.
  EXPECT_EQ(core.log().find("Error handling request"), std::string::npos) << core.log();
  EXPECT_EQ(core.finish(), 0);
  for (const int held_fd : held) ::close(held_fd);
}

}  // namespace
