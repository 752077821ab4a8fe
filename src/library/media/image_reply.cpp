/*
 * Decides whether a reply is kept as a picture: after the status and empty-body tests an image
 * label is enough, and the body's signature is tried only when the label is missing or names
 * something else.
 */
#include "library/media/image_reply.h"

#include "library/media/img/format.h"

namespace tuvel_library::media {
namespace {

bool labelled_image(std::string_view type) {
  constexpr std::string_view kPrefix = "image/";
  // A bare "image/" with no subtype does not count.
  if (type.size() <= kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = type[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_image_reply(int status, std::optional<std::string_view> content_type,
                    std::span<const std::uint8_t> body) {
  if (status < 200 || status > 299 || body.empty()) return false;
  if (content_type && labelled_image(*content_type)) return true;
  return img::util::guess_format(body).has_value();
}

}  // namespace tuvel_library::media
