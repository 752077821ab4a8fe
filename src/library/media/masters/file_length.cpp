/*
 * Reads file sizes from disk and clamps them to a signed 32-bit field.
 */
#include "library/media/masters/file_length.h"

#include <limits>
#include <system_error>

namespace tuvel_library::media {

std::int32_t file_length_field(std::uint64_t size) {
  // The comparison is made in 64 bits, before narrowing: 3,000,000,000 becomes 2,147,483,647.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(size > kMax ? kMax : size);
}

std::optional<std::int32_t> stored_length(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return file_length_field(size);
}

}  // namespace tuvel_library::media
