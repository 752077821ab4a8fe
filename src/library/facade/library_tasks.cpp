// The task and maintenance operations of the library: the job starters, the task lookups and the
// preferences.

#include <system_error>

#include "base/log.h"
#include "base/text/utf8.h"
#include "library/library.h"
#include "library/store/pin_changes.h"
#include "library/store/pin_flags.h"
#include "library/util/path_within.h"

namespace tuvel_library {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tuvel_library::library";

using jobs::Delay;
using jobs::Job;
namespace job = jobs::job;

constexpr std::uint64_t kMasterMoveDelaySecs = 60;
constexpr std::int32_t kThumbnailPriority = 2;

// The moving job would remove the old masters folder with everything left below it, the new one
// included, if the new one lay inside it; a relative folder would depend on the working folder.
bool acceptable_master_dir(const fs::path& dir, const fs::path& root, const fs::path& current) {
  if (!dir.is_absolute()) return false;
  if (util::within(root.lexically_normal(), current.lexically_normal())) return false;
  std::error_code e1, e2;
  const fs::path real_root = fs::weakly_canonical(root, e1);
  const fs::path real_current = fs::weakly_canonical(current, e2);
  return e1 || e2 || !util::within(real_root, real_current);
}

}  // namespace

void Library::schedule_logs_job() const {
  (void)context_.schedule_transient(Job{job::ProcessLogs{}}.run());
}

Result<std::optional<models::Task>> Library::get_task(std::int64_t id) const {
  return db().get_task(id);
}

Result<bool> Library::retry_task(std::int64_t id, Job job) {
  return context_.reschedule(id, job.run());
}

Result<std::uint64_t> Library::delete_task(std::int64_t id) { return db().delete_task(id); }

void Library::set_preferences(json::Value preferences) {
  const Prefs& prefs = config().prefs();
  const fs::path current = prefs.master_root();
  // The master folder is not merged: it switches once its files have moved.
  std::optional<std::string> master_dir;
  if (json::Object* object = preferences.if_object()) {
    if (const json::Value* v = object->find("master_dir")) {
      if (const std::string* text = v->if_string()) master_dir = *text;
    }
    std::erase_if(object->members(), [](const json::Member& m) { return m.key == "master_dir"; });
  }
  prefs.merge(std::move(preferences));
  if (!master_dir) return;

  const fs::path dir(*master_dir);
  const fs::path root = dir / "nuvolk" / "masters";
  if (root == current) return;
  if (!tuvel_base::is_valid_utf8(current.string()) || !tuvel_base::is_valid_utf8(root.string())) {
    return;
  }
  if (!acceptable_master_dir(dir, root, current)) {
    LOG_WARN("Master dir not changed: {} must be an absolute path outside {}",
             error::debug_quoted(*master_dir), error::debug_quoted(current.string()));
    return;
  }
  const Job move{job::ChangeMasterDir{current.string(), root.string()}};
  // The front end is not answered here, so a move that cannot be stored is at least logged.
  if (auto r = context_.scheduler().schedule(move.delay(Delay::seconds(kMasterMoveDelaySecs)));
      !r) {
    LOG_ERROR("Failed to schedule the master folder move: {}", r.error().debug());
  }
}

void Library::refetch_thumbs() {
  // The front end is not answered here, so a refetch that cannot be stored is at least logged.
  if (auto r = context_.maybe_schedule(Job{job::InitialFetchThumbs{}}.priority(1).with_long(true));
      !r) {
    LOG_ERROR("Failed to schedule the thumbnail refetch: {}", r.error().debug());
  }
}

void Library::rebuild_index() {
  // The front end is not answered here, so a rebuild that cannot be stored is at least logged.
  if (auto r = context_.maybe_schedule(Job{job::IndexRebuild{}}.priority(1)); !r) {
    LOG_ERROR("Failed to schedule the index rebuild: {}", r.error().debug());
  }
}

void Library::rebuild_hashtree() {
  // The front end is not answered here, so a rebuild that cannot be stored is at least logged.
  if (auto r = context_.maybe_schedule(Job{job::HashTreeRebuild{}}.priority(1)); !r) {
    LOG_ERROR("Failed to schedule the hash tree rebuild: {}", r.error().debug());
  }
}

Result<std::int64_t> Library::download_masters(std::vector<std::int64_t> pin_ids, bool progress) {
  const jobs::PinCollection pins{jobs::PinCollection::Pins{std::move(pin_ids)}};
  return context_.schedule(Job{job::DownloadMaster{pins, progress}}.run());
}

Result<std::int64_t> Library::refresh_thumb(std::int64_t pin_id) {
  auto pin = db().get_pin(pin_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (!*pin) return 0;
  if (!db().update_pin(pin_id, models::RemoveFlags{models::PinFlags::THUMB})) return 0;
  schedule_logs_job();
  return context_.schedule(Job{job::MakeThumbnail{pin_id}}.priority(kThumbnailPriority));
}

Result<std::int64_t> Library::clear_masters(std::uint64_t level) {
  return context_.maybe_schedule(Job{job::ClearMasters{level}}.run());
}

Result<std::int64_t> Library::export_board(std::int64_t board_id, std::string path) {
  return context_.schedule(Job{job::ExportBoard{board_id, std::move(path)}}.run());
}

Result<std::int64_t> Library::export_pins(std::vector<std::int64_t> pin_ids, std::string path) {
  return context_.schedule(Job{job::ExportPins{std::move(pin_ids), std::move(path)}}.run());
}

Result<std::int64_t> Library::create_pin(models::CreatePinData data) {
  return context_.schedule(Job{job::CreatePin{std::move(data)}}.run());
}

}  // namespace tuvel_library
