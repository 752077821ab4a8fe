/*
 * Fetches a pin's thumbnail over the network, shortens it if needed, stores it and then records
 * that in the database. The job reads the pin and hands it to the download, which can also be
 * called directly with a pin already read. The steps stop at the first failure, so the mark is set
 * only once the picture is stored.
 */
#include "library/media/jobs/fetch_thumbnail.h"

#include <fmt/format.h>

#include <algorithm>

#include "library/media/img/processing.h"

namespace tuvel_library::jobs::fetch_thumbnail {

namespace {

constexpr std::uint64_t kWidth = 480;

// The pin's height at 480 pixels of width, in 64 bits: recorded sizes come from the service and
// may be anything.
std::uint64_t height_at_width(const models::Pin& pin) {
  // Negative sizes count as 0. A picture narrower than 480 keeps its height, which also avoids
  // dividing by a zero width: 960 × 6000 gives 3000, 300 × 2500 stays 2500.
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(pin.img_width, 0));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(pin.img_height, 0));
  return w >= kWidth ? h * kWidth / w : h;
}

}  // namespace

std::expected<void, error::Error> download_thumbnail(const MediaEnv& env, const models::Pin& pin) {
  auto url = pin.remote_thumb_url(env.config.file_places(), false);
  if (!url) {
    return std::unexpected(error::Error::invalid_url(
        fmt::format("pin {} has no file bucket or file key", pin.id)));
  }
  auto reply = env.download(*url, true);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The pin's recorded type stands in when the reply names none.
  std::string content_type = reply->content_type.value_or(pin.img_type);
  std::vector<std::uint8_t> data = std::move(reply->data);
  if (height_at_width(pin) > img::processing::kMaxThumbHeight) {
    auto cut = img::processing::crop_thumb(data, content_type);
    if (!cut) return std::unexpected(std::move(cut.error()));
    content_type = std::move(cut->first);
    data = std::move(cut->second);
  }
  if (auto w = env.thumbs.write_thumb(pin.id, data, content_type); !w) {
    return std::unexpected(std::move(w.error()));
  }
  // The THUMB bit is added to the status as the caller read it.
  models::UpdateStatus update{pin.status | models::PinFlags::THUMB, std::nullopt};
  if (auto r = env.db().update_pin(pin.id, update); !r) return std::unexpected(std::move(r.error()));
  return {};
}

std::expected<void, error::Error> fetch_thumb(const MediaEnv& env, std::int64_t pin_id) {
  auto pin = env.db().get_pin(pin_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (*pin && (*pin)->remote_id) (void)download_thumbnail(env, **pin);
  return {};
}

}  // namespace tuvel_library::jobs::fetch_thumbnail
