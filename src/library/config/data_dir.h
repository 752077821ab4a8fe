#pragma once

// The layout of the library's data directory. Each function only joins paths; none creates
// anything.

#include <filesystem>
#include <string_view>

namespace tuvel_library::config {

// The first-import marker: it exists once the first full sync has finished.
inline constexpr std::string_view kSyncedMarker = "tuvel_synced.txt";

std::filesystem::path main_db_path(const std::filesystem::path& data_dir);
std::filesystem::path thumb_db_path(const std::filesystem::path& data_dir);
std::filesystem::path hash_db_path(const std::filesystem::path& data_dir);
std::filesystem::path sync_db_path(const std::filesystem::path& data_dir);
std::filesystem::path index_path(const std::filesystem::path& data_dir);
// The locks of the tasks that worker processes run now (worker_process/task_lock.h).
std::filesystem::path worker_lock_path(const std::filesystem::path& data_dir);

// Whether the marker is there; a failure to look counts as no.
bool is_imported(const std::filesystem::path& data_dir);

}  // namespace tuvel_library::config
