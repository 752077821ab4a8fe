#pragma once

// Where a reply's body goes: `write` takes one whole chunk or says why it cannot.

#include <expected>
#include <string>
#include <string_view>

namespace tuvel_nuvolk::http_client {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual std::expected<void, std::string> write(std::string_view chunk) = 0;
};

// Appends to a growable buffer.
class MemoryWriter final : public Writer {
 public:
  explicit MemoryWriter(std::string& out) : out_(out) {}
  std::expected<void, std::string> write(std::string_view chunk) override {
    out_ += chunk;
    return {};
  }

 private:
  std::string& out_;
};

// Writes to an open file descriptor (not owned).
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  std::expected<void, std::string> write(std::string_view chunk) override;

 private:
  int fd_;
};

}  // namespace tuvel_nuvolk::http_client
