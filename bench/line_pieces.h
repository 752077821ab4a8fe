#pragma once

// The core writes a long line in pieces (`tuvel_rpc::kNotificationPiece`): outputs that look at
// whole lines put them together here.

#include <cstddef>
#include <string>
#include <string_view>

namespace tuvel_bench {

// Whole lines from the pieces written, each handed to `on_line` once its line feed has come. A
// line that comes in one piece is handed over as it is, without a copy.
class WholeLines {
 public:
  template <class F>
  void feed(std::string_view data, F&& on_line) {
    if (partial_.empty() && data.ends_with('\n')) {
      on_line(data);
      return;
    }
    partial_ += data;
    if (!partial_.ends_with('\n')) return;
    on_line(std::string_view(partial_));
    partial_.clear();
  }

 private:
  std::string partial_;
};

// The first bytes and the length of each line, without keeping the line: `feed` gives true when
// a line has ended, and `starts_with` and `bytes` then describe it.
class LineSizes {
 public:
  bool feed(std::string_view data) {
    if (!open_) {
      head_ = std::string(data.substr(0, kHead));
      bytes_ = 0;
    }
    bytes_ += data.size();
    open_ = !data.ends_with('\n');
    return !open_;
  }
  bool starts_with(std::string_view prefix) const {
    return std::string_view(head_).starts_with(prefix);
  }
  std::size_t bytes() const { return bytes_; }

 private:
  static constexpr std::size_t kHead = 64;
  std::string head_;
  std::size_t bytes_ = 0;
  bool open_ = false;
};

}  // namespace tuvel_bench
