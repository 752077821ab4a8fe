#pragma once

// The response head of one transfer, collected from the raw lines libcurl reports. A transfer
// may report several heads (an interim "100 Continue", a proxy's answer to a tunnel request);
// only the latest is kept, so the head returned is the final response's. Each head is held to 32
// lines (status line, fields and closing blank line): a head with more than 30 fields loses its
// end and does not parse, and a long or hostile head costs a bounded amount of memory.

#include <cstddef>
#include <string>
#include <string_view>

namespace tuvel_nuvolk::http_client {

class HeadBuffer {
 public:
  static constexpr std::size_t kMaxLines = 32;

  void add_line(std::string_view line);
  std::string_view bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t lines_ = 0;
  bool complete_ = false;  // the current head's blank line has been seen
};

}  // namespace tuvel_nuvolk::http_client
