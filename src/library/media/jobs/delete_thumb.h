#pragma once

#include <cstdint>
#include <expected>

#include "library/media/jobs/media_env.h"

namespace tuvel_library::jobs::delete_thumb {

// The job "delete_thumb" {pin_id}: removes the pin's thumbnail and cover crop; a failure of
// either is ignored.
std::expected<void, error::Error> delete_thumb(const MediaEnv& env, std::int64_t pin_id);

}  // namespace tuvel_library::jobs::delete_thumb
