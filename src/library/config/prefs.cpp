/*
 * Synchronizes access to one preferences record: readers hold the lock shared and return copies,
 * writers hold it exclusively and change the record in place. Each call locks for itself, so
 * another thread may change the record between two calls.
 */
#include "library/config/prefs.h"

#include <mutex>

namespace tuvel_library {

Prefs::Prefs(Preferences preferences)
    : shared_(std::make_shared<Shared>(std::move(preferences))) {}

std::filesystem::path Prefs::path() const {
  std::shared_lock lock(shared_->lock);
  return shared_->preferences.path();
}

config::Layout Prefs::layout() const {
  std::shared_lock lock(shared_->lock);
  return shared_->preferences.layout();
}

void Prefs::set_layout(const config::Layout& layout) const {
  std::unique_lock lock(shared_->lock);
  shared_->preferences.set_layout(layout);
}

bool Prefs::offline_mode() const {
  std::shared_lock lock(shared_->lock);
  return shared_->preferences.offline_mode();
}

void Prefs::set_offline_mode(bool on) const {
  std::unique_lock lock(shared_->lock);
  shared_->preferences.set_offline_mode(on);
}

bool Prefs::filename_as_desc() const {
  std::shared_lock lock(shared_->lock);
  return shared_->preferences.filename_as_desc();
}

void Prefs::merge(json::Value value) const {
  std::unique_lock lock(shared_->lock);
  shared_->preferences.merge(std::move(value));
}

Preferences Prefs::into_inner() const {
  // One lock spans the whole copy, so its fields belong to the same moment; separate getter calls
  // could mix values from before and after a merge.
  std::shared_lock lock(shared_->lock);
  return shared_->preferences;
}

std::filesystem::path Prefs::master_root() const {
  std::filesystem::path dir;
  {
    // Only the copy needs the lock; the path is joined after release. A master folder of /data
    // gives /data/nuvolk/masters.
    std::shared_lock lock(shared_->lock);
    dir = shared_->preferences.master_dir();
  }
  return dir / "nuvolk" / "masters";
}

void Prefs::set_master_dir(std::filesystem::path dir) const {
  std::unique_lock lock(shared_->lock);
  shared_->preferences.set_master_dir(std::move(dir));
}

}  // namespace tuvel_library
