/*
 * Maps a data directory to the fixed places of its databases, index and lock file, and tests for
 * the marker that Config::put_library_status writes.
 */
#include "library/config/data_dir.h"

#include <system_error>

namespace tuvel_library::config {

std::filesystem::path main_db_path(const std::filesystem::path& data_dir) {
  return data_dir / "database" / "tuvel.db";
}

std::filesystem::path thumb_db_path(const std::filesystem::path& data_dir) {
  return data_dir / "database" / "thumbs.db";
}

std::filesystem::path hash_db_path(const std::filesystem::path& data_dir) {
  return data_dir / "database" / "hash.db";
}

std::filesystem::path sync_db_path(const std::filesystem::path& data_dir) {
  return data_dir / "database" / "sync.db";
}

std::filesystem::path index_path(const std::filesystem::path& data_dir) {
  return data_dir / "index";
}

std::filesystem::path worker_lock_path(const std::filesystem::path& data_dir) {
  return data_dir / "database" / "worker_tasks.lock";
}

bool is_imported(const std::filesystem::path& data_dir) {
  // With an error code passed in, a failed lookup does not throw: it gives a status of unknown
  // type, which exists() reports as false.
  std::error_code ec;
  // Any entry of that name counts, a dangling link included.
  return std::filesystem::exists(std::filesystem::symlink_status(data_dir / kSyncedMarker, ec));
}

}  // namespace tuvel_library::config
