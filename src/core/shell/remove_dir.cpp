/*
 * Deletes a directory tree and, as a separate check, tells why a path must not be deleted.
 * remove_tree does not consult removal_refusal, so a caller has to ask it first. System errors
 * come back as text with their number.
 */
#include "core/shell/remove_dir.h"

#include <fmt/format.h>
#include <sys/stat.h>

namespace tuvel_core {
namespace {

namespace fs = std::filesystem;

std::string io_error_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// The absolute, link-resolved form without a trailing separator, so that "/a/b/" equals "/a/b".
fs::path comparable(const fs::path& path, std::error_code& ec) {
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  // "/a/b/" has an empty filename, so its parent "/a/b" is taken; "/" has no relative part and
  // stays whole for the root check.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

}  // namespace

std::optional<std::string> removal_refusal(const std::string& dir, const std::optional<fs::path>& home) {
  if (dir.empty()) return std::string("refusing to remove a directory with an empty name");
  std::error_code ec;
  fs::path target = comparable(dir, ec);
  if (ec) return io_error_text(ec);
  if (target == target.root_path()) return fmt::format("refusing to remove the filesystem root: {}", dir);
  if (home) {
    fs::path home_dir = comparable(*home, ec);
    if (!ec && home_dir == target) return fmt::format("refusing to remove the home folder: {}", dir);
  }
  return std::nullopt;
}

std::expected<void, std::string> remove_tree(const std::string& dir) {
  std::error_code ec;
  // The link itself is examined: a link to a folder skips the chmod pass, and only the link is
  // removed.
  auto status = fs::symlink_status(dir, ec);
  if (ec) return std::unexpected(io_error_text(ec));
  // Entries of a folder without write or search permission cannot be unlinked: open such
  // folders up first.
  if (fs::is_directory(status)) {
    ::chmod(dir.c_str(), 0700);
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
      // chmod follows links, hence the link test. A folder is yielded before the increment enters
      // it, so its mode changes in time.
      if (!it->is_symlink(ec) && it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
    }
    if (ec) return std::unexpected(io_error_text(ec));
  }
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(io_error_text(ec));
  return {};
}

}  // namespace tuvel_core
