#pragma once

// The MIME type a file name's extension names: the file server's type for a file on disk and the
// upload's type for a file sent.

#include <filesystem>
#include <string_view>

namespace tuvel_nuvolk::http {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// By the extension after the last "." of the file name, ASCII letter case ignored;
// "application/octet-stream" for none or one not known.
std::string_view mime_from_path(const std::filesystem::path& path);

}  // namespace tuvel_nuvolk::http
