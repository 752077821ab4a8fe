#pragma once

// Downloads on top of `execute_request`: a URL's body into a file, an image into memory.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nuvolk/http_client/error.h"

namespace tuvel_nuvolk::http_client {

// Makes the folder of a file path (and every missing folder above it) unless the path exists.
std::expected<void, Error> ensure_dir_exists(const std::filesystem::path& path);

// Stores the body of `url` at `path` whatever the status (an error page too); the file is cut to
// the downloaded bytes. A failed transfer leaves no file behind.
std::expected<void, Error> download_file(std::string_view url, const std::filesystem::path& path);

struct Image {
  std::optional<std::string> content_type;  // the reply's first content-type field
  std::string bytes;
};

// A GET that fails on a status of 400 or more and refuses a reply whose content type does not
// begin with "image/" (`NonImage`); a reply without a content type passes. `with_accept` asks
// for "image/webp,image/apng,*/*;q=0.8".
std::expected<Image, Error> download_image(std::string_view url, bool with_accept);

}  // namespace tuvel_nuvolk::http_client
