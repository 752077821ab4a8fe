/*
 * Writes an optional id as log text, so 12 becomes "Some(12)".
 */
#include "library/media/jobs/media_env.h"

#include <fmt/format.h>

namespace tuvel_library::jobs {

std::string optional_id(const std::optional<std::int64_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}

}  // namespace tuvel_library::jobs
