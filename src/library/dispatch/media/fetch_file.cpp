/*
 * Puts one pin's master in place, records that on the pin and asks for the jobs that follow.
 * Unless the pin has its FETCH mark, place_master downloads, copies or leaves the file according
 * to its location, and the location, mark and length are then stored in one update. The mark is
 * written after the file is placed, so a run that fails or is cut short before that does the step
 * again. The follow-up jobs have conditions of their own and are considered even when the master
 * was fetched earlier.
 */
#include "library/dispatch/media/fetch_file.h"

#include <fmt/format.h>

#include <system_error>

#include "base/log.h"
#include "base/panic.h"
#include "library/context/context.h"
#include "library/media/masters/file_length.h"
#include "library/media/masters/image_download.h"
#include "library/store/pin.h"
#include "library/store/pin_changes.h"
#include "library/util/pending_file.h"

namespace tuvel_library::jobs::fetch_file {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::fetch_file";
constexpr std::int32_t kThumbnailPriority = 2;

namespace fs = std::filesystem;
using models::FileLocation;
using models::PinFlags;

std::expected<void, error::Error> download(std::string_view url, const fs::path& path) {
  auto r = tuvel_library::media::download_image_file(url, path);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Where the master is now: downloaded, copied or already in place.
std::expected<std::pair<FileLocation, fs::path>, error::Error> place_master(
    const Context& context, const models::Pin& pin) {
  // The returned location is what fetch_file stores, so a case must return Library only when the
  // master is in the masters folder.
  switch (pin.file_location) {
    case FileLocation::Remote: {
      auto path = get_dest_path(context, pin);
      if (!path) return std::unexpected(std::move(path.error()));
      // No board, like a missing board or one that wants no masters below, means no download. The
      // pin stays Remote but still gets its FETCH mark from fetch_file, so this job does not
      // consider it again.
      if (!pin.board_id) return std::pair{FileLocation::Remote, std::move(*path)};
      auto board = context.db().get_board(*pin.board_id);
      if (!board) return std::unexpected(std::move(board.error()));
      if (!*board || !models::fetch_master(**board)) {
        return std::pair{FileLocation::Remote, std::move(*path)};
      }
      const auto url = pin.remote_master_url(context.config().file_places());
      // A Remote pin must have what its address is built from; without it the process stops rather
      // than record a master that was not fetched.
      if (!url) tuvel_base::panic("a pin on the service without its file bucket or key");
      LOG_DEBUG("Downloading master file to {}", error::debug_quoted(path->string()));
      if (auto r = download(*url, *path); !r) return std::unexpected(std::move(r.error()));
      return std::pair{FileLocation::Library, std::move(*path)};
    }
    case FileLocation::Local: {
      if (!pin.file_url) tuvel_base::panic("a local pin without its file");
      auto path = get_dest_path(context, pin);
      if (!path) return std::unexpected(std::move(path.error()));
      if (tuvel_library::media::is_web_address(*pin.file_url)) {
        if (auto r = download(*pin.file_url, *path); !r)
          return std::unexpected(std::move(r.error()));
      } else if (auto r = util::copy_into_place(*pin.file_url, *path); !r) {
        return std::unexpected(std::move(r.error()));
      }
      // From now on the pin's master is the copy in the masters folder, no longer the file or
      // address it was made from.
      return std::pair{FileLocation::Library, std::move(*path)};
    }
    // Nothing is moved for a Library pin; the caller just records the mark and the length.
    case FileLocation::Library:
      break;
  }
  return std::pair{FileLocation::Library, context.master_root() / pin.master_path()};
}

}  // namespace

std::expected<fs::path, error::Error> get_dest_path(const Context& context,
                                                    const models::Pin& pin) {
  const fs::path root = context.master_root();
  fs::path path = root / pin.master_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) return path;
  // For pin 42 with "cat.jpg" the name becomes "42-cat.jpg". The change is made on a copy, because
  // the path is built from the pin's fields and the caller's pin is const.
  models::Pin renamed = pin;
  renamed.file_name = fmt::format("{}-{}", pin.id, pin.file_name);
  // The name is stored before the file is written, so the path later built from the stored pin
  // leads to the same file.
  if (auto r = context.db().update_pin(pin.id, models::UpdateFileName{renamed.file_name}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return root / renamed.master_path();
}

JobResult fetch_file(Context& context, std::int64_t pin_id) {
  auto read = context.db().get_pin(pin_id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return JobOutcome{JobOutcome::Done{}};
  const models::Pin& pin = **read;

  if (!pin.status.contains(PinFlags::FETCH)) {
    auto placed = place_master(context, pin);
    if (!placed) return std::unexpected(std::move(placed.error()));
    const auto& [location, path] = *placed;
    // The length is measured on the placed file. When there is none to measure, as for a pin left
    // Remote, the pin keeps the length it had.
    const models::FileFetched change{pin.status | PinFlags::FETCH, location,
                                     tuvel_library::media::stored_length(path).value_or(pin.file_length)};
    if (auto r = context.db().update_pin(pin.id, change); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }

  // pin still holds the values read at the start, so this test and the next do not see the
  // location and mark stored above.
  if (!pin.remote_id && !models::is_local(pin) && !context.is_in_offline_mode()) {
    (void)context.maybe_schedule(Job{job::RemoteCreatePin{pin.id}}.run());
  }
  if (!pin.status.contains(PinFlags::THUMB)) {
    // Run again after a process died before the task was ended, it asks for no second one.
    // Stored without waiting for the disk: lost to a power cut, the task goes with the deletion
    // of this job's own task, which then runs again and asks once more (and the pin-state check
    // asks for the thumbnail of a pin without its mark).
    const store::Database::Unsynced unsynced(store::Database::Unsynced::Use::Bookkeeping);
    (void)context.maybe_schedule(Job{job::MakeThumbnail{pin.id}}.priority(kThumbnailPriority));
  }
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::fetch_file
