#pragma once

// The job "extract_color_palette" {pin_id}: the pin's palette from its stored thumbnail (from
// the service's copy when the stored one cannot be decoded), written with the COLOR bit. Only
// reading the pin and writing the palette can fail the job; every other failure is logged and
// the pin keeps its status.

#include <cstdint>
#include <expected>
#include <vector>

#include "library/media/jobs/media_env.h"
#include "library/store/pin_flags.h"

namespace tuvel_library::jobs::extract_color_palette {

inline constexpr std::uint32_t kMaxColors = 10;

std::expected<void, error::Error> extract_color_palette(const MediaEnv& env, std::int64_t pin_id);

std::expected<void, error::Error> save_palette(const MediaEnv& env, std::int64_t pin_id,
                                               models::PinFlags status,
                                               const std::vector<std::uint32_t>& values);

}  // namespace tuvel_library::jobs::extract_color_palette
