/*
 * Joins the preferences held in memory with their stored form in the key-value table. Construction
 * overlays the stored layout and offline flag on the given preferences; later reads of those two
 * come from memory, while the library and shutdown states are read from the table on each call.
 * Reads and writes go through read_kv and write_kv, which carry their errors back to the caller.
 * Reaching the synced state also leaves a marker file on disk.
 */
#include "library/config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/json/engine.h"
#include "base/platform/os_error.h"
#include "library/config/data_dir.h"
#include "library/config/kv_value.h"

namespace tuvel_library::config {
namespace {

constexpr auto kNestedLayout = json::nested<Layout>;
constexpr auto kStatusReader = json::nested<LibraryStatus>;
constexpr auto kNestedShutdown = json::nested<Shutdown>;

// Each read yields an optional inside an expected, so both levels are tested before the value is
// used; a read error and an absent entry end in the same default.
Preferences with_stored_settings(const store::Database& db, Preferences preferences) {
  auto layout = read_kv(db, kLayoutKey, kNestedLayout);
  preferences.set_layout(layout && *layout ? std::move(**layout) : Layout{});
  auto offline = read_kv(db, kOfflineKey, json::boolean);
  preferences.set_offline_mode(offline && *offline ? **offline : false);
  return preferences;
}


// Replaces the file with `text`, flushed to the disk (data and metadata) before it is closed.
std::expected<void, error::Error> write_durably(const std::filesystem::path& path,
                                               std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(error::Error(tuvel_base::platform::last_os_error()));
  std::error_code failed;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      failed = tuvel_base::platform::last_os_error();
      break;
    }
    // write may accept fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the
    // remaining 6.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!failed && ::fsync(fd) != 0) failed = tuvel_base::platform::last_os_error();
  // The descriptor is closed on every path past the open, and an earlier error is kept in
  // preference to one from close.
  if (::close(fd) != 0 && !failed) failed = tuvel_base::platform::last_os_error();
  if (failed) return std::unexpected(error::Error(failed));
  return {};
}

}  // namespace

// The database handle is copied into db_, not moved, because with_stored_settings still reads
// through the parameter afterwards.
Config::Config(store::Database db, Preferences preferences)
    : db_(db),
      hosts_(std::make_shared<const Hosts>(Hosts::builtin())),
      prefs_(with_stored_settings(db, std::move(preferences))) {}

std::expected<LibraryStatus, error::Error> Config::get_library_status() const {
  auto stored = read_kv(db_, kLibraryStatusKey, kStatusReader);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return stored->value_or(LibraryStatus{});
}

std::expected<void, error::Error> Config::put_library_status(const LibraryStatus& status) const {
  // The marker goes first, so a stored synced status implies that its file was written and
  // flushed. If the table write then fails, the marker stays and is_imported already answers yes.
  if (const auto* synced = std::get_if<LibraryStatus::Synced>(&status.value)) {
    auto marker =
        write_durably(prefs_.path() / kSyncedMarker, std::to_string(synced->timestamp));
    if (!marker) return marker;
  }
  return write_kv(db_, kLibraryStatusKey, status.to_json());
}

std::expected<Shutdown, error::Error> Config::get_shutdown_status() const {
  auto stored = read_kv(db_, kShutdownKey, kNestedShutdown);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The fallback is spelled out because a value-initialised Shutdown would hold its first
  // alternative, Crashed.
  return stored->value_or(Shutdown{Shutdown::Graceful{}});
}

std::expected<void, error::Error> Config::put_shutdown_status(const Shutdown& status) const {
  return write_kv(db_, kShutdownKey, status.to_json());
}

std::expected<void, error::Error> Config::set_offline_mode(bool on) const {
  // An unchanged flag returns success without touching the table.
  if (prefs_.offline_mode() == on) return {};
  if (auto stored = write_kv(db_, kOfflineKey, json::Value(on)); !stored) return stored;
  prefs_.set_offline_mode(on);
  return {};
}

std::expected<void, error::Error> Config::save_layout(const config::Layout& layout) const {
  if (prefs_.layout() == layout) return {};
  prefs_.set_layout(layout);
  return write_kv(db_, kLayoutKey, layout.to_json());
}

// Changes the table entry alone; hosts() goes on returning the set built at construction.
std::expected<void, error::Error> Config::save_hosts(const Hosts& hosts) const {
  return write_kv(db_, kHostsKey, hosts.to_json());
}

}  // namespace tuvel_library::config
