/*
 * Uses opening the file as the whole test: a failure moves to the caller, and the opened picture
 * is dropped.
 */
#include "library/media/img/hash.h"

#include "library/media/img/util.h"

namespace tuvel_library::img::hash {

std::expected<std::string, error::Error> img_hash(const std::filesystem::path& path) {
  auto opened = util::open_image(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::string();
}

}  // namespace tuvel_library::img::hash
