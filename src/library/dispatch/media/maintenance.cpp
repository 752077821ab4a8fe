/*
 * Brings the master files on disk and the pins' file_location into agreement, and frees the space
 * they take. The full repair and the clearing first take one process-wide lock, ending Deferred
 * when it is held, then walk the pins page by page. Repair decides from file_location and the
 * file's presence whether to delete a file, move it from an older name or correct the row;
 * clearing deletes files and sets their rows to Remote. The folder cleanup works on paths alone
 * and takes no lock, and neither does the repair of a single pin, so a direct caller has to think
 * about the lock itself.
 */
#include "library/dispatch/media/maintenance.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "library/context/context.h"
#include "library/dispatch/media/delete_file.h"
#include "library/jobs/pin_pages.h"
#include "library/store/pin.h"
#include "library/store/pin_changes.h"
#include "library/util/duration_text.h"
#include "library/util/files.h"
#include "library/util/path_within.h"

namespace tuvel_library::jobs::masters {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::masters";
constexpr std::int64_t kPage = 100;

namespace fs = std::filesystem;
using models::FileLocation;

JobResult done() { return JobOutcome{JobOutcome::Done{}}; }

// A master renamed by the fetch job: "<id>-<40 to 50 key characters>-<5 to 7>.<extension>".
const std::regex& renamed_master_pattern() {
  // Built on the first call and kept, so a walk over many pins does not compile the expression for
  // each of them.
  static const std::regex pattern(R"(^\d{10,20}-[a-z0-9]{40,50}-\w{5,7}.\w{2,5}$)");
  return pattern;
}

std::expected<void, error::Error> remove_file(const fs::path& path) {
  std::error_code ec;
  // fs::remove returns false without an error when nothing is at the path, so a file already gone
  // counts as success; only false together with an error code fails.
  if (!fs::remove(path, ec) && ec) return std::unexpected(error::Error(ec));
  return {};
}

}  // namespace

// The returned unique_lock owns the mutex, so the masters stay locked for as long as the caller
// keeps the value. A caller that drops the result at once holds nothing.
std::optional<std::unique_lock<std::mutex>> try_lock_masters() {
  static std::mutex lock;
  std::unique_lock held(lock, std::try_to_lock);
  if (!held.owns_lock()) return std::nullopt;
  return held;
}

JobResult repair_master(Context& context, PinCollection pins) {
  if (!std::holds_alternative<PinCollection::All>(pins.value)) return done();
  // Kept in a local until the function returns, so the lock covers the whole walk.
  auto held = try_lock_masters();
  if (!held) return JobOutcome{JobOutcome::Deferred{}};
  auto walked = jobs::for_each_pin_page(
      context.db(), kPage,
      [&](const std::vector<models::Pin>& page) -> std::expected<void, error::Error> {
        for (const models::Pin& pin : page) {
          // One pin's failure is logged and the walk goes on; only a failure of the paging itself
          // ends the job with an error.
          if (auto r = repair_pin_master(context, pin.id); !r) {
            LOG_ERROR("Error repair master, pin_id: {}, error: {}", pin.id, r.error().text());
          }
        }
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return done();
}

// Reads the pin again by id instead of taking the page's copy, so it judges the row as it is now.
// A pin deleted in the meantime is a success with nothing to do.
std::expected<void, error::Error> repair_pin_master(const Context& context, std::int64_t pin_id) {
  auto read = context.db().get_pin(pin_id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return {};
  const models::Pin& pin = **read;
  const fs::path root = context.master_root();
  const fs::path path = root / pin.master_path();
  std::error_code ec;
  switch (pin.file_location) {
    case FileLocation::Local:
      return {};
    case FileLocation::Remote: {
      // The error_code overload does not throw and answers false on an error, so a path that
      // cannot be examined is left alone here.
      if (!fs::exists(path, ec)) return {};
      // Two pins can share a master path; the file is the other one's master then.
      auto owned = context.db().has_library_master(pin.file_name, pin.created_at, pin.id);
      if (!owned) return std::unexpected(std::move(owned.error()));
      if (*owned) return {};
      LOG_INFO("Deleting master file {}: file_location = remote",
               error::debug_quoted(path.string()));
      return remove_file(path);
    }
    case FileLocation::Library:
      break;
  }
  if (fs::exists(path, ec)) return {};
  if (std::regex_match(pin.file_name, renamed_master_pattern())) {
    // A copy of the pin with the older file name lets master_path work out where the file lay
    // before the rename. From "1234567890-<key>-abcde.png" the first cut leaves "<key>-abcde.png"
    // and the second "<key>"; the pattern allows no "-" in the digits or the key, so both cuts
    // fall on the separators.
    models::Pin older = pin;
    older.file_name = pin.file_name.substr(pin.file_name.find('-') + 1);
    older.file_name = older.file_name.substr(0, older.file_name.find('-'));
    const fs::path old_path = root / older.master_path();
    if (fs::exists(old_path, ec)) {
      LOG_INFO("Move master file {} to {}: file_location = library",
               error::debug_quoted(old_path.string()), error::debug_quoted(path.string()));
      return util::move_file(old_path, path);
    }
  }
  LOG_INFO("Master file missing, repair file location {}: file_location = library",
           error::debug_quoted(path.string()));
  // A local-only pin has no copy on the service to fall back on, so it stays Library even with its
  // file missing; other pins become Remote. The status is written back unchanged.
  const models::Downloaded change{
      models::is_local(pin) ? FileLocation::Library : FileLocation::Remote, pin.status};
  if (auto r = context.db().update_pin(pin.id, change); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return {};
}

// An error partway ends the job, but masters already deleted stay deleted and their rows stay
// Remote, so a later run passes over them.
JobResult clear_masters(Context& context, std::uint64_t level) {
  auto held = try_lock_masters();
  if (!held) return JobOutcome{JobOutcome::Deferred{}};
  LOG_INFO("Clearing master cache {} ...", level);
  const auto started = std::chrono::steady_clock::now();
  const store::Database& db = context.db();
  std::set<std::int64_t> kept;
  if (level == 0) {
    auto boards = db.get_boards();
    if (!boards) return std::unexpected(std::move(boards.error()));
    for (const models::Board& board : *boards) {
      // Filled at level 0 only; at any other level the set stays empty and spares no board.
      if (models::fetch_master(board)) kept.insert(board.id);
    }
  }
  auto counted = db.count_pins(store::Query::builder().build());
  if (!counted) return std::unexpected(std::move(counted.error()));
  // Clamped before the conversion, because a negative count would turn into a huge unsigned total.
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(*counted, 0));
  context.update_task_progress(total, 0, std::nullopt);
  std::uint64_t seen = 0;
  std::uint64_t deleted = 0;
  auto walked = jobs::for_each_pin_page(
      context.db(), kPage,
      [&](const std::vector<models::Pin>& page) -> std::expected<void, error::Error> {
        for (const models::Pin& pin : page) {
          // A pin without a board looks up -1 in the set of board ids.
          if (models::is_local(pin) || kept.contains(pin.board_id.value_or(-1)) ||
              pin.file_location != FileLocation::Library) {
            continue;
          }
          // The service must hold a copy: a pin not uploaded yet keeps its only one.
          if (!pin.remote_id || !pin.remote_master_url(context.config().file_places())) continue;
          const auto master = pin.master_file(context.config().file_places());
          if (!master) continue;
          (void)delete_file::delete_file(context, *master);
          // The row is set to Remote whatever the deletion returned.
          if (auto r = db.update_pin(pin.id, models::Downloaded{FileLocation::Remote, pin.status});
              !r) {
            return std::unexpected(std::move(r.error()));
          }
          ++deleted;
        }
        // Counts the pins looked at, skipped ones included, so that progress runs towards the
        // total and not towards the number deleted.
        seen += page.size();
        context.update_task_progress(total, seen, std::nullopt);
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // Pins can come or go between the count and the walk, so the last report is set to the total and
  // not left at `seen`.
  context.update_task_progress(total, total, std::nullopt);
  LOG_INFO("Finishing master cache clearing: {}, deleted: {}",
           util::duration_text(std::chrono::steady_clock::now() - started), deleted);
  return done();
}

JobResult clean_master_folder(Context& context, std::string dir) {
  const fs::path root = context.master_root();
  std::error_code ec;
  // Resolves "." and ".." in the text of the path before the containment test: "masters/a/../b/"
  // becomes "masters/b/", and the next line drops the trailing separator to give "masters/b".
  fs::path folder = fs::path(dir).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();  // a trailing separator
  if (!fs::is_directory(folder, ec)) return done();
  if (!util::lies_below(folder, root)) {
    LOG_INFO("Not inside the masters folder, left alone: {}", error::debug_quoted(dir));
    return done();
  }
  // Climbs one level per round. From "masters/x/y" it removes y, then x if that is now empty, and
  // stops at the folder named "masters".
  while (!folder.empty() && util::lies_below(folder, root) && folder.filename() != "masters") {
    // Removing a folder that still has entries fails, which ends the climb: its parents hold at
    // least this folder and cannot be empty either.
    if (!fs::remove(folder, ec) || ec) break;  // only an empty folder goes
    folder = folder.parent_path();
  }
  return done();
}

}  // namespace tuvel_library::jobs::masters
