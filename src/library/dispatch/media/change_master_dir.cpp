#include "library/dispatch/media/change_master_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "library/context/context.h"
#include "library/dispatch/media/maintenance.h"
#include "library/util/files.h"
#include "library/util/path_within.h"
#include "library/util/pending_file.h"

namespace tuvel_library::jobs::masters {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::masters";

namespace fs = std::filesystem;

error::Error os_error(int code = errno) {
  return error::Error(std::error_code(code, std::generic_category()));
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Puts the file at `to` as well, replacing what was there: a second name for it on the same file
// system, a whole copy on another.
std::expected<void, error::Error> place(const fs::path& from, const fs::path& to) {
  if (same_file(from, to)) return {};
  if (auto r = util::ensure_dir_exists(to); !r) return r;
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  if (errno == EEXIST) {
    // Replaced in one step through a second name beside it.
    const fs::path beside = to.parent_path() / ("." + to.filename().string() + ".link");
    ::unlink(beside.c_str());
    if (::link(from.c_str(), beside.c_str()) == 0) {
      if (::rename(beside.c_str(), to.c_str()) == 0) return {};
      const int code = errno;
      ::unlink(beside.c_str());
      return std::unexpected(os_error(code));
    }
  }
  if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
    return std::unexpected(os_error());
  }
  return util::copy_into_place(from, to);
}

// The master folder of a masters folder <dir>/nuvolk/masters.
std::optional<fs::path> master_dir_of(const fs::path& root) {
  if (root.filename() != "masters" || root.parent_path().filename() != "nuvolk") return std::nullopt;
  return root.parent_path().parent_path();
}

// Makes `to` the masters folder, unless the library has moved on from `from` meanwhile.
void switch_root(const Context& context, const fs::path& from, const fs::path& to) {
  const Prefs& prefs = context.config().prefs();
  if (prefs.master_root().lexically_normal() != from) return;
  const auto dir = master_dir_of(to);
  if (!dir) {
    LOG_WARN("Not a masters folder, the library keeps {}", error::debug_quoted(from.string()));
    return;
  }
  prefs.set_master_dir(*dir);
}

// Removes the files that have their place in `to`, then the folders left empty, `from` last.
void remove_old(const fs::path& from, const fs::path& to, const std::vector<fs::path>& files) {
  std::error_code ec;
  for (const fs::path& file : files) {
    const fs::path dest = to / file.lexically_relative(from);
    if (fs::exists(dest, ec)) fs::remove(file, ec);
  }
  std::vector<fs::path> folders;
  for (auto it = fs::recursive_directory_iterator(from, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  }
  // Deepest first: a folder is removed only once it is empty.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) fs::remove(*f, ec);
  if (!fs::remove(from, ec) || ec) {
    LOG_WARN("Error deleting old master dir: {}",
             ec ? error::CauseFormat<std::error_code>::text(ec)
                : std::string("files arrived during the move are left in it"));
  }
}

}  // namespace

JobResult change_master_dir(Context& context, std::string from_path, std::string to_path) {
  const fs::path from = fs::path(from_path).lexically_normal();
  const fs::path to = fs::path(to_path).lexically_normal();
  if (from == to) return JobOutcome{JobOutcome::Done{}};
  auto held = try_lock_masters();
  if (!held) return JobOutcome{JobOutcome::Deferred{}};
  std::error_code ec;
  if (!fs::exists(from, ec)) {
    // Nothing to move (no master yet, or a run that had moved them all): the folder switches.
    switch_root(context, from, to);
    return JobOutcome{JobOutcome::Done{}};
  }
  std::error_code e1, e2;
  if (util::within(to, from) ||
      util::within(fs::weakly_canonical(to, e1), fs::weakly_canonical(from, e2))) {
    LOG_ERROR("Refused to move the masters folder {} into itself: {}",
              error::debug_quoted(from.string()), error::debug_quoted(to.string()));
    return JobOutcome{JobOutcome::Done{}};
  }
  LOG_INFO("Change master dir: {} => {}", error::debug_quoted(from.string()),
           error::debug_quoted(to.string()));

  auto files = util::read_dir(from, true);
  if (!files) return std::unexpected(std::move(files.error()));
  context.update_task_progress(files->size(), 0, std::nullopt);
  std::uint64_t moved = 0;
  for (const fs::path& file : *files) {
    if (auto r = place(file, to / file.lexically_relative(from)); !r) {
      return std::unexpected(std::move(r.error()));
    }
    context.update_task_progress(files->size(), ++moved, std::nullopt);
  }
  switch_root(context, from, to);

  // Files that reached the old folder while the first ones moved.
  auto late = util::read_dir(from, true);
  if (!late) return std::unexpected(std::move(late.error()));
  const std::set<fs::path> first(files->begin(), files->end());
  for (const fs::path& file : *late) {
    if (first.contains(file)) continue;
    if (auto r = place(file, to / file.lexically_relative(from)); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  remove_old(from, to, *late);
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::masters
