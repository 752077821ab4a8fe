/*
 * Keeps the hash store in step with the pins and works out image hashes, which go on the pin
 * itself. The rebuild and the single update both make their rows with pin_hash, but only the
 * update tries to fill in a missing content key from the master. A pin that no longer exists is
 * simply done for the update and the image hash, and the delete job does not read the pin at all,
 * so it also works after the pin is gone.
 */
#include "library/dispatch/media/file_hash_jobs.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <vector>

#include "base/log.h"
#include "library/context/context.h"
#include "library/media/file_hasher/file_hasher.h"
#include "library/media/img/hash.h"
#include "library/store/pin_changes.h"
#include "library/util/duration_text.h"

namespace tuvel_library::jobs::file_hash {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::file_hash";
constexpr std::int64_t kPage = 100;

JobResult done() { return JobOutcome{JobOutcome::Done{}}; }

// A pin the service does not know yet has no file key; its import stores the content key of its
// file right after the pin. A core killed in between leaves the pin without one: it is made here
// from the master, so that a later import of the same file still finds the pin.
std::optional<std::string> local_content_key(const Context& context, const models::Pin& pin) {
  // These tests come first because they need no reading of files; a pin that is not in the Library
  // has no master to read here.
  if (pin.file_key || pin.file_location != models::FileLocation::Library) return std::nullopt;
  auto stored = context.file_hasher().stored_key(pin.id);
  if (!stored || *stored) return std::nullopt;  // unreadable, or kept by the store anyway
  // A master that cannot be read gives no key and no error, so the update still stores the row
  // without it.
  auto key = file_hasher::content_key(context.master_root() / pin.master_path());
  if (!key) return std::nullopt;
  return std::move(*key);
}

}  // namespace

// With 250 pins the loop inserts 100, 100 and 50 rows, and a fourth, empty page ends it. An error
// ends the job at once, without going on to the later pages.
JobResult file_hash_rebuild(Context& context) {
  LOG_INFO("Rebuilding file hash db ...");
  const auto started = std::chrono::steady_clock::now();
  const file_hasher::FileHasher& hasher = context.file_hasher();
  std::optional<std::int64_t> last;
  while (true) {
    auto pins = context.db().get_pins(kPage, last, false);
    if (!pins) return std::unexpected(std::move(pins.error()));
    if (pins->empty()) break;
    std::vector<file_hasher::Hash> hashes;
    hashes.reserve(pins->size());
    for (const models::Pin& pin : *pins) hashes.push_back(file_hasher::pin_hash(pin));
    if (auto r = hasher.batch_insert(hashes); !r) return std::unexpected(std::move(r.error()));
    last = pins->back().id;
  }
  LOG_INFO("Finishing file hash db rebuild: {}",
           util::duration_text(std::chrono::steady_clock::now() - started));
  return done();
}

JobResult file_hash_update(Context& context, std::int64_t pin_id) {
  auto pin = context.db().get_pin(pin_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (!*pin) return done();
  file_hasher::Hash hash = file_hasher::pin_hash(**pin);
  // A key that pin_hash already found is kept; the master is read only when there is none.
  if (!hash.sha1) hash.sha1 = local_content_key(context, **pin);
  auto rows = context.file_hasher().insert(hash);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // insert returns the rows to compare: a single one means no duplicate, two or more are pins with
  // the same content. The row is stored either way, as this job reports duplicates and does not
  // refuse them.
  if (rows->size() >= 2) {
    std::vector<std::int64_t> ids;
    ids.reserve(rows->size());
    for (const file_hasher::Hash& row : *rows) ids.push_back(row.id);
    LOG_INFO("Found duplication: [{}]", fmt::join(ids, ", "));
    if (context.has_event_bus()) {
      context.event_bus().publish(event_loop::Event{event_loop::Event::PinDuplicated{ids}});
    }
  }
  return done();
}

JobResult file_hash_delete(Context& context, std::int64_t pin_id) {
  if (auto r = context.file_hasher().delete_hash(pin_id); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return done();
}

JobResult calc_image_hash(Context& context, std::int64_t pin_id) {
  auto pin = context.db().get_pin(pin_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (!*pin) return done();
  // A master that is missing or cannot be decoded ends the job with an error and leaves the pin
  // unmarked.
  auto hash = img::hash::img_hash(context.master_root() / (*pin)->master_path());
  if (!hash) return std::unexpected(std::move(hash.error()));
  // The HASH mark and the hash travel in one change, so the mark is not set without its value. The
  // other marks are carried over from the pin as read above.
  const models::UpdateImageHash change{(*pin)->status | models::PinFlags::HASH, std::move(*hash)};
  if (auto r = context.db().update_pin(pin_id, change); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return done();
}

}  // namespace tuvel_library::jobs::file_hash
