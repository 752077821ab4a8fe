#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "library/error/error.h"

namespace tuvel_library::img::hash {

// The image hash of a picture file: the empty text, once the file has opened as a picture.
std::expected<std::string, error::Error> img_hash(const std::filesystem::path& path);

}  // namespace tuvel_library::img::hash
