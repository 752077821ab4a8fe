#include "nuvolk/http_client/head_buffer.h"

namespace tuvel_nuvolk::http_client {

void HeadBuffer::add_line(std::string_view line) {
  if (complete_) {
    // After a whole head only a new status line counts; other lines are a body's trailers.
    if (!line.starts_with("HTTP/")) return;
    bytes_.clear();
    lines_ = 0;
    complete_ = false;
  }
  if (lines_ < kMaxLines) {
    bytes_ += line;
    ++lines_;
  }
  if (line == "\r\n" || line == "\n") complete_ = true;
}

}  // namespace tuvel_nuvolk::http_client
