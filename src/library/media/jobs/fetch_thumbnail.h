#pragma once

// Downloading a pin's ready-made thumbnail from the service's image host, and the job
// "fetch_thumb" {pin_id}.

#include <cstdint>
#include <expected>

#include "library/media/jobs/media_env.h"
#include "library/store/pin.h"

namespace tuvel_library::jobs::fetch_thumbnail {

// Downloads the thumbnail form of the pin's picture, cuts it to 2400 rows when the pin's recorded
// size says it is taller at 480 pixels of width, stores it and marks the pin THUMB.
std::expected<void, error::Error> download_thumbnail(const MediaEnv& env, const models::Pin& pin);

// The job: a pin on the service gets its thumbnail downloaded, whatever the outcome; only a
// failure to read the pin is an error.
std::expected<void, error::Error> fetch_thumb(const MediaEnv& env, std::int64_t pin_id);

}  // namespace tuvel_library::jobs::fetch_thumbnail
