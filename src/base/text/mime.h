#pragma once

// The MIME type a file's name suggests, from its extension (compared without regard to case).

#include <string_view>

namespace tuvel_base {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// "image/jpeg" for "a/b.JPG"; `kOctetStream` when the name has no extension or an unknown one.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace tuvel_base
