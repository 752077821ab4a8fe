#include "library/search/indexing.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "library/search/index.h"
#include "library/search/index_folder.h"
#include "library/search/search_terms.h"
#include "library/search/writer_lock.h"

namespace tuvel_library::search {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::search::indexing";

}  // namespace

struct Indexing::Shared {
  fs::path path;
  std::mutex rebuilding_mutex;
  std::unique_ptr<Index> rebuilding;
  mutable std::shared_mutex current_mutex;
  std::unique_ptr<Index> current;
};

std::expected<Indexing, error::Error> Indexing::open(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);

  // Every generation is locked before any is looked at or removed: one that another writer
  // holds is live, and then nothing here is touched.
  const std::vector<std::int32_t> ids = generation_ids(folder);
  std::vector<WriterLock> locks;
  for (const std::int32_t id : ids) {
    auto lock = WriterLock::acquire(folder / std::to_string(id));
    if (!lock) {
      if (WriterLock::is_busy(lock.error())) {
        return std::unexpected(error::Error::indexing("the index in " +
                                                      (folder / std::to_string(id)).string() +
                                                      " is held by another writer"));
      }
      return std::unexpected(lock.error());
    }
    locks.push_back(std::move(*lock));
  }
  std::int32_t chosen = 0;
  for (const std::int32_t id : ids) {
    auto complete = Index::is_complete_at(folder, id);
    if (!complete) return std::unexpected(complete.error());
    if (*complete) {
      chosen = id;
      break;
    }
  }
  for (const std::int32_t id : ids) {
    if (id == chosen) continue;
    LOG_INFO("Removing index generation {}", id);
    fs::remove_all(folder / std::to_string(id), ec);
  }
  locks.clear();

  if (chosen == 0) chosen = ids.empty() ? 1 : ids.front() + 1;
  auto index = Index::open(folder, chosen);
  if (!index) return std::unexpected(index.error());
  if (!(*index)->is_complete()) {
    // A folder's first generation serves (empty) until its first rebuild switches.
    if (auto r = (*index)->commit_complete(); !r) return std::unexpected(r.error());
  }
  const bool earlier_tokens = (*index)->has_earlier_tokens();
  auto shared = std::make_shared<Shared>();
  shared->path = folder;
  shared->current = std::move(*index);
  Indexing indexing(std::move(shared));
  if (earlier_tokens) {
    // It serves until its rebuild switches. The rebuild generation is opened now, which marks the
    // folder for the rebuild job, so that every write goes there and none to the old words.
    LOG_INFO("Index generation {} was cut by the earlier tokenizer", chosen);
    if (auto r = indexing.rebuild(); !r) return std::unexpected(r.error());
  }
  return indexing;
}

const fs::path& Indexing::path() const { return shared_->path; }

bool Indexing::need_rebuild() const { return has_rebuild_mark(shared_->path); }

std::int32_t Indexing::current_id() const {
  std::shared_lock lock(shared_->current_mutex);
  return shared_->current->id();
}

std::int32_t Indexing::rebuilding_id() const {
  std::lock_guard lock(shared_->rebuilding_mutex);
  return shared_->rebuilding ? shared_->rebuilding->id() : 0;
}

std::expected<void, error::Error> Indexing::rebuild() {
  std::lock_guard lock(shared_->rebuilding_mutex);
  if (shared_->rebuilding) return {};
  const std::int32_t id = current_index_id(shared_->path) + 1;
  auto index = Index::open(shared_->path, id, Index::Mode::Fresh);
  if (!index) return std::unexpected(index.error());
  shared_->rebuilding = std::move(*index);
  LOG_INFO("Rebuilding index: {}", id);
  return {};
}

std::expected<void, error::Error> Indexing::switch_generation() {
  std::lock_guard lock(shared_->rebuilding_mutex);
  if (!shared_->rebuilding) return {};
  // Only a committed generation may replace the one serving now: a crash or a failed commit
  // after the old generations were deleted would leave a partial index and no marker.
  if (auto r = shared_->rebuilding->commit_complete(); !r) return std::unexpected(r.error());
  const std::string keep = std::to_string(shared_->rebuilding->id());
  {
    std::unique_lock current(shared_->current_mutex);
    shared_->current = std::move(shared_->rebuilding);  // closes the old generation
  }
  remove_all_but(shared_->path, keep);
  return {};
}

template <class F>
auto Indexing::write(F&& operation) const {
  std::lock_guard lock(shared_->rebuilding_mutex);
  if (shared_->rebuilding) return operation(*shared_->rebuilding);
  std::shared_lock current(shared_->current_mutex);
  return operation(*shared_->current);
}

std::expected<void, error::Error> Indexing::index_pins(std::span<const models::Pin> pins) {
  return write([&](Index& index) { return index.index_pins(pins); });
}

std::expected<std::uint64_t, error::Error> Indexing::index_pin(const models::Pin& pin) {
  return write([&](Index& index) { return index.index_pin(pin); });
}

std::expected<std::uint64_t, error::Error> Indexing::delete_pin(std::int64_t pin_id) {
  return write([&](Index& index) { return index.delete_pin(pin_id); });
}

std::expected<std::uint64_t, error::Error> Indexing::commit() {
  return write([](Index& index) { return index.commit(); });
}

std::expected<std::vector<std::int64_t>, error::Error> Indexing::search(
    const store::Query& query) const {
  auto terms = search_terms(query);
  if (!terms) return std::unexpected(terms.error());
  std::shared_lock lock(shared_->current_mutex);
  return shared_->current->search(*terms);
}

}  // namespace tuvel_library::search
