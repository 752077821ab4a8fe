/*
 * Removes one file below the masters folder, then lists the folder it lay in and asks for a
 * cleaning job when nothing of use is left there. A path outside, a file already gone and a folder
 * that still has content all end as Done; only a removal that fails is reported as Failed.
 */
#include "library/dispatch/media/delete_file.h"

#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "library/context/context.h"
#include "library/util/path_within.h"

namespace tuvel_library::jobs::delete_file {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::delete_file";
constexpr std::int32_t kCleanPriority = 2;

namespace fs = std::filesystem;

// A folder counts as empty when it holds nothing but ".DS_Store" files; any failure to look
// counts as not empty.
bool holds_no_files(const fs::path& folder) {
  std::error_code ec;
  // A failed step sets ec, which ends the loop and turns the final result to false.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) || type_ec) return false;
    if (it->path().filename() != ".DS_Store") return false;
  }
  return !ec;
}

}  // namespace

JobResult delete_file(Context& context, std::string path) {
  LOG_DEBUG("Delete master file> {}", path);
  const fs::path file(path);
  if (!util::lies_below(file, context.master_root())) {
    LOG_INFO("Not inside the masters folder, left alone: {}", error::debug_quoted(path));
    return JobOutcome{JobOutcome::Done{}};
  }
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone is still found and
  // removed.
  if (!fs::exists(fs::symlink_status(file, ec))) return JobOutcome{JobOutcome::Done{}};
  // remove also returns false, without an error, when the file vanished after the check above;
  // that is no failure.
  if (!fs::remove(file, ec) && ec) {
    return JobOutcome{JobOutcome::Failed{
        JobError{JobError::FileDelete{path, error::CauseFormat<std::error_code>::text(ec)}}}};
  }
  const fs::path folder = file.parent_path();
  if (folder.empty() || !fs::is_directory(folder, ec)) return JobOutcome{JobOutcome::Done{}};
  if (holds_no_files(folder)) {
    (void)context.maybe_schedule(
        Job{job::CleanMasterFolder{folder.string()}}.priority(kCleanPriority));
  }
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::delete_file
