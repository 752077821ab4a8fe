#include "library/media/jobs/extract_color_palette.h"

#include "base/log.h"
#include "library/media/img/palette.h"

namespace tuvel_library::jobs::extract_color_palette {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::extract_color_palette";

}  // namespace

std::expected<void, error::Error> save_palette(const MediaEnv& env, std::int64_t pin_id,
                                               models::PinFlags status,
                                               const std::vector<std::uint32_t>& values) {
  models::UpdateImagePalette update{status | models::PinFlags::COLOR,
                                    img::processing::palette_text(values)};
  // The palette need not wait for the disk: a power cut loses only the newest commits, so a lost
  // palette goes with the deletion of this job's task, which then runs again (and the pin-state
  // check asks for the palette of any pin without its mark). As an edit, the change log flushes
  // it before it acts on it.
  const store::Database::Unsynced unsynced(store::Database::Unsynced::Use::Edits);
  if (auto r = env.db().update_pin(pin_id, update); !r) return std::unexpected(std::move(r.error()));
  return {};
}

std::expected<void, error::Error> extract_color_palette(const MediaEnv& env, std::int64_t pin_id) {
  auto read = env.db().get_pin(pin_id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return {};
  const models::Pin& pin = **read;
  if (pin.status.contains(models::PinFlags::COLOR)) return {};
  LOG_DEBUG("extract_color_palette: pin_id: {}, remote_pin_id: {}", pin_id,
            optional_id(pin.remote_id));
  auto thumb = env.thumbs.read_thumb(pin_id);
  if (!thumb) {
    LOG_ERROR("Error reading thumb: {}", thumb.error().text());
    return {};
  }
  if (!*thumb) {
    LOG_ERROR("Thumb not found for color extracting: {}", pin_id);
    return {};
  }
  auto palette = img::processing::make_color_palette((*thumb)->data, (*thumb)->content_type,
                                                     kMaxColors);
  if (palette) return save_palette(env, pin_id, pin.status, *palette);
  LOG_ERROR("Failed to make_color_palette: {}, pin_id: {}", palette.error().text(), pin_id);
  auto url = pin.remote_thumb_url(env.config.file_places(), false);
  if (!url) return {};
  auto reply = env.download(*url, false);
  if (!reply) {
    LOG_ERROR("Failed to download master: {}", reply.error().text());
    return {};
  }
  auto remote = img::processing::make_color_palette(
      reply->data, reply->content_type.value_or("image/jpeg"), kMaxColors);
  if (!remote) {
    LOG_ERROR("Failed to make_color_palette from master: {}, pin_id: {}", remote.error().text(),
              pin_id);
    return {};
  }
  return save_palette(env, pin_id, pin.status, *remote);
}

}  // namespace tuvel_library::jobs::extract_color_palette
