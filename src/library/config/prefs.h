#pragma once

// The one shared preferences record of a process, behind a read-write lock. Copies of the handle
// share the record (its operations are const: they change the shared record, not the handle);
// every reader gets a copy, never a reference into it.

#include <filesystem>
#include <memory>
#include <shared_mutex>

#include "base/json/value.h"
#include "library/config/layout.h"
#include "library/config/preferences.h"

namespace tuvel_library {

class Prefs {
 public:
  explicit Prefs(Preferences preferences);

  std::filesystem::path path() const;
  config::Layout layout() const;
  void set_layout(const config::Layout& layout) const;
  bool offline_mode() const;
  void set_offline_mode(bool on) const;
  bool filename_as_desc() const;
  // `Preferences::merge` on the shared record, under one write lock.
  void merge(json::Value value) const;
  // A full copy of the record; the handle stays valid.
  Preferences into_inner() const;
  // <master_dir>/nuvolk/masters; creates nothing.
  std::filesystem::path master_root() const;
  // Switches the master folder. The front end's preferences never do: the job that moves the
  // master files switches it once every file has moved (`Library::set_preferences`).
  void set_master_dir(std::filesystem::path dir) const;

 private:
  struct Shared {
    explicit Shared(Preferences p) : preferences(std::move(p)) {}
    mutable std::shared_mutex lock;
    Preferences preferences;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tuvel_library
