/*
 * Keeps the folder of index generations on disk, holding no state in memory: the numbers are read
 * from the folder's entries again whenever they are asked for. One helper lists names and kinds,
 * another decides which names are numbers. Indexing::rebuild opens the highest number plus one,
 * and Indexing::switch_generation deletes everything else after its commit, which takes the
 * rebuild marker away too.
 */
#include "library/search/index_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "base/panic.h"
#include "base/text/utf8.h"

namespace tuvel_library::search {

namespace fs = std::filesystem;

namespace {

// The folder's entries as (name, is a folder), or none when it does not exist; the fatal failure
// when it exists and cannot be listed.
std::optional<std::vector<std::pair<std::string, bool>>> list(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    tuvel_base::panic("read_dir call failed");
  }
  std::vector<std::pair<std::string, bool>> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // A link to a folder therefore counts as no folder: it is never taken for a generation, and
    // remove_all_but removes just the link.
    const fs::file_status status = it->symlink_status(type_ec);  // a link is never followed
    if (type_ec) continue;
    const bool is_dir = fs::is_directory(status);
    out.emplace_back(it->path().filename().string(), is_dir);
  }
  return out;
}

std::optional<std::int32_t> as_number(std::string_view name) {
  std::int32_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  // The whole name must be the number: "12" gives 12, while "12a", "+3", an empty name and
  // "99999999999" (too large for 32 bits) give none. "-3" does parse, so callers deal with values
  // below 1.
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return n;
}

}  // namespace

std::int32_t current_index_id(const fs::path& folder) {
  std::int32_t highest = 1;
  const auto entries = list(folder);
  if (!entries) return highest;
  for (const auto& [name, is_dir] : *entries) {
    if (!is_dir || !tuvel_base::is_valid_utf8(name)) continue;
    // Folders "1", "3" and "old" beside a file "9" give 3, so the next rebuild opens 4.
    highest = std::max(highest, as_number(name).value_or(0));
  }
  return highest;
}

std::vector<std::int32_t> generation_ids(const fs::path& folder) {
  std::vector<std::int32_t> out;
  if (const auto entries = list(folder)) {
    for (const auto& [name, is_dir] : *entries) {
      const auto n = is_dir ? as_number(name) : std::nullopt;
      if (n && *n > 0) out.push_back(*n);
    }
  }
  // Sorting through reverse iterators puts the highest first; Indexing::open relies on this to
  // choose the newest complete generation.
  std::sort(out.rbegin(), out.rend());
  return out;
}

std::expected<void, error::Error> rebuild_mark(const fs::path& folder) {
  const std::string path = (folder / kRebuildMarker).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  const bool written = ::write(fd, "1", 1) == 1 && ::fsync(fd) == 0;
  // Saved before the close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (!written) return std::unexpected(std::error_code(err, std::generic_category()));
  return {};
}

bool has_rebuild_mark(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / kRebuildMarker, ec);
}

void remove_all_but(const fs::path& folder, std::string_view keep) {
  const auto entries = list(folder);
  if (!entries) tuvel_base::panic("read_dir call failed");
  for (const auto& [name, is_dir] : *entries) {
    if (name == keep || !tuvel_base::is_valid_utf8(name)) continue;
    std::error_code ec;
    if (is_dir) {
      fs::remove_all(folder / name, ec);
    } else {
      fs::remove(folder / name, ec);
    }
  }
}

}  // namespace tuvel_library::search
