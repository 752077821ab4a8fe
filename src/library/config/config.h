#pragma once

// The library's configuration: the main database (for its key-value table), the service's hosts
// and the shared preferences. Copies share all three. The layout and the offline flag of a running
// library always come from the key-value table (or their defaults), whatever the start-up
// preferences held.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "library/config/hosts.h"
#include "library/config/layout.h"
#include "library/config/library_status.h"
#include "library/config/preferences.h"
#include "library/config/prefs.h"
#include "library/error/error.h"
#include "library/store/database.h"
#include "library/store/file_places.h"

namespace tuvel_library::config {

inline constexpr std::string_view kLayoutKey = "config.layout.settings";
inline constexpr std::string_view kOfflineKey = "config.offline.settings";
inline constexpr std::string_view kLibraryStatusKey = "config.library.status";
inline constexpr std::string_view kHostsKey = "config.host.settings";
inline constexpr std::string_view kShutdownKey = "app.shutdown";

class Config {
 public:
  // Never fails: an absent or unreadable stored layout or offline flag gives the default (the
  // default layout, offline off), put into `preferences` before they are shared.
  Config(store::Database db, Preferences preferences);

  static constexpr std::string_view version() { return "0.4.4"; }
  static constexpr std::string_view master_dir_name() { return "masters"; }

  const store::Database& database() const { return db_; }
  const Hosts& hosts() const { return *hosts_; }
  const Prefs& prefs() const { return prefs_; }
  std::filesystem::path master_root() const { return prefs_.master_root(); }
  // The masters folder and image host a pin's file addresses are made from.
  models::FilePlaces file_places() const { return {master_root(), hosts_->img_host}; }

  // Absent: init.
  std::expected<LibraryStatus, error::Error> get_library_status() const;
  // Synced first writes the marker file (IoError, and no status stored, when that fails).
  std::expected<void, error::Error> put_library_status(const LibraryStatus& status) const;
  // Absent: graceful.
  std::expected<Shutdown, error::Error> get_shutdown_status() const;
  std::expected<void, error::Error> put_shutdown_status(const Shutdown& status) const;

  bool offline_mode() const { return prefs_.offline_mode(); }
  // Stores a changed flag, then sets it; a failed store leaves the flag as it was.
  std::expected<void, error::Error> set_offline_mode(bool on) const;

  config::Layout get_layout() const { return prefs_.layout(); }
  // Sets a changed layout, then stores it; a failed store leaves the new layout in memory.
  std::expected<void, error::Error> save_layout(const config::Layout& layout) const;

  std::expected<void, error::Error> save_hosts(const Hosts& hosts) const;

 private:
  store::Database db_;
  std::shared_ptr<const Hosts> hosts_;
  Prefs prefs_;
};

}  // namespace tuvel_library::config
