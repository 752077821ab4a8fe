/*
 * Loops until the descriptor has taken the whole chunk, as one `::write` may accept only part.
 */
#include "nuvolk/http_client/writer.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tuvel_nuvolk::http_client {

std::expected<void, std::string> FdWriter::write(std::string_view chunk) {
  while (!chunk.empty()) {
    const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
    if (n < 0) {
      // Interrupted before any byte was taken, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()).message());
    }
    chunk.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tuvel_nuvolk::http_client
