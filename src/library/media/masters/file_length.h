#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tuvel_library::media {

// A file size as the pins' signed 32-bit `file_length` keeps it: sizes past its range stay at its
// largest value rather than wrapping to a wrong, possibly negative, one.
std::int32_t file_length_field(std::uint64_t size);

// The size of the file at `path` in that form; none when nothing is there or it cannot be read.
std::optional<std::int32_t> stored_length(const std::filesystem::path& path);

}  // namespace tuvel_library::media
