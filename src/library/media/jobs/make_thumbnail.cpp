#include "library/media/jobs/make_thumbnail.h"

#include <system_error>

#include "base/log.h"
#include "library/media/jobs/fetch_thumbnail.h"

namespace tuvel_library::jobs::make_thumbnail {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::make_thumbnail";

}  // namespace

std::expected<void, error::Error> do_make_thumbnail(const MediaEnv& env, const models::Pin& pin) {
  const std::filesystem::path source = env.config.master_root() / pin.master_path();
  auto content_type = env.thumbs.make_thumbnail(pin.id, source, kThumbWidth);
  if (!content_type) return std::unexpected(std::move(content_type.error()));
  models::UpdateStatus update{pin.status | models::PinFlags::THUMB, std::move(*content_type)};
  // The mark need not wait for the disk: a power cut loses only the newest commits, so a lost mark
  // goes with the deletion of this job's task, which then runs again (and the pin-state check
  // asks for the thumbnail of any pin without the mark). As an edit, the change log flushes it
  // before it acts on it.
  const store::Database::Unsynced unsynced(store::Database::Unsynced::Use::Edits);
  if (auto r = env.db().update_pin(pin.id, update); !r) return std::unexpected(std::move(r.error()));
  return {};
}

std::expected<void, error::Error> make_thumbnail(const MediaEnv& env, std::int64_t pin_id) {
  auto pin = env.db().get_pin(pin_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (*pin) {
    const models::Pin& p = **pin;
    LOG_DEBUG("make_thumbnail: pin_id: {}, remote_pin_id: {}", p.id, optional_id(p.remote_id));
    if (!p.status.contains(models::PinFlags::THUMB)) {
      if (p.remote_id) {
        auto downloaded = fetch_thumbnail::download_thumbnail(env, p);
        if (!downloaded) {
          std::error_code ec;
          const auto master = env.config.master_root() / p.master_path();
          if (!std::filesystem::exists(master, ec)) return downloaded;
          if (auto made = do_make_thumbnail(env, p); !made) return made;
        }
      } else if (auto made = do_make_thumbnail(env, p); !made) {
        return made;
      }
    }
  }
  // Stored without waiting for the disk, as the mark: lost to a power cut, it goes with the
  // deletion of this job's task, which then runs again and asks for it once more (and the
  // pin-state check asks for the palette of a pin without its mark).
  const store::Database::Unsynced unsynced(store::Database::Unsynced::Use::Bookkeeping);
  return env.schedule(Job{job::ExtractColorPalette{pin_id}}.priority(kPalettePriority));
}

}  // namespace tuvel_library::jobs::make_thumbnail
