#pragma once

// The job "make_thumbnail" {pin_id}: the pin's thumbnail, downloaded from the service for a pin
// that exists there (its master file scaled instead when the download fails and the file is on
// disk), scaled from the master file otherwise; then the pin's palette job.

#include <cstdint>
#include <expected>

#include "library/media/jobs/media_env.h"
#include "library/store/pin.h"

namespace tuvel_library::jobs::make_thumbnail {

inline constexpr std::uint32_t kThumbWidth = 480;
inline constexpr std::int32_t kPalettePriority = 5;

std::expected<void, error::Error> make_thumbnail(const MediaEnv& env, std::int64_t pin_id);

// Scales the master file (masters folder + the pin's master path) into the store, then marks the
// pin THUMB with the thumbnail's MIME type as its image type.
std::expected<void, error::Error> do_make_thumbnail(const MediaEnv& env, const models::Pin& pin);

}  // namespace tuvel_library::jobs::make_thumbnail
