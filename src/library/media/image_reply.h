#pragma once

// Whether a downloaded reply is a picture worth keeping as a master file: a 2xx status and a
// body that is labelled as an image or carries a known picture signature. An error page, an
// empty body or a portal's HTML answer with status 200 is never saved in place of a picture.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tuvel_library::media {

bool is_image_reply(int status, std::optional<std::string_view> content_type,
                    std::span<const std::uint8_t> body);

}  // namespace tuvel_library::media
