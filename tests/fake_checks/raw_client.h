#pragma once

// A bare TCP client on 127.0.0.1 for the tests of the fakes themselves: bytes in, bytes out, so
// that a fault of a fake cannot hide behind the same fault in a client of this project.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/net/socket.h"

namespace tuvel_test {

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(net::connect_loopback(port)) {}
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send(std::string_view bytes) { return net::write_all(fd_, bytes); }

  // Exactly `n` bytes, or none when the stream ends or 20 s pass first.
  std::optional<std::string> read(std::size_t n) {
    while (buffer_.size() < n) {
      if (!fill()) return std::nullopt;
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  // Up to and including the next "\r\n\r\n".
  std::optional<std::string> head() {
    while (true) {
      if (const std::size_t end = buffer_.find("\r\n\r\n"); end != std::string::npos) {
        std::string out = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        return out;
      }
      if (!fill()) return std::nullopt;
    }
  }

  // True when the peer closes the stream (after whatever it still sends, which is dropped).
  bool ends() {
    buffer_.clear();
    while (fill()) buffer_.clear();
    return ended_;
  }

 private:
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace tuvel_test
