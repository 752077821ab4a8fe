#pragma once

// The index folder: numbered generation folders ("1", "2", ...), one complete index each, and the
// "rebuild" marker that asks for the index to be filled again from the database.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "library/error/error.h"

namespace tuvel_library::search {

inline constexpr std::string_view kRebuildMarker = "rebuild";

// The highest generation number in the folder, at least 1 (also for a missing folder). Files,
// unreadable entries and names that are not text are skipped; a folder name that is no number
// counts as 0. A folder that exists but cannot be listed is the fatal "read_dir call failed".
std::int32_t current_index_id(const std::filesystem::path& folder);

// The generation folders (names that are positive numbers), highest first.
std::vector<std::int32_t> generation_ids(const std::filesystem::path& folder);

// Writes the marker ("1", flushed to disk); a failure is the IoError kind.
std::expected<void, error::Error> rebuild_mark(const std::filesystem::path& folder);
bool has_rebuild_mark(const std::filesystem::path& folder);

// Deletes every entry of the folder except `keep`: folders with everything in them, files by
// themselves. Names that are not text stay; failures are ignored; a folder that cannot be listed
// is the fatal "read_dir call failed".
void remove_all_but(const std::filesystem::path& folder, std::string_view keep);

}  // namespace tuvel_library::search
