#pragma once

// Writing front-end lines into a core's input pipe.

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tuvel_bench {

// The line and a line feed, whole.
inline void write_line(int fd, std::string_view line) {
  std::string data(line);
  data += '\n';
  for (std::size_t at = 0; at < data.size();) {
    const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n <= 0) throw std::runtime_error("write");
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace tuvel_bench
