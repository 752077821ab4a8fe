#pragma once

// Which tasks worker processes run now, across processes: a worker holds an advisory write lock
// on one byte of the library's worker lock file, the byte of its task, for as long as it runs.
// The kernel drops the lock with the process however it ends, so a held lock means a live worker:
// a core started after another one died never runs that core's task a second time beside the
// worker still running it. The locks are open-file-description locks (not per process), so two
// holders within one process exclude each other too.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/platform/child_process.h"

namespace tuvel_library::worker_process {

class TaskLock {
 public:
  // Takes the task's lock without waiting, creating the lock file when missing; none when another
  // holder has it.
  static std::expected<std::optional<TaskLock>, std::error_code> take(
      const std::filesystem::path& data_dir, std::int64_t task_id);
  // Whether a holder has the task's lock now; a lock file that is missing or cannot be read
  // holds none.
  static bool is_held(const std::filesystem::path& data_dir, std::int64_t task_id);

 private:
  explicit TaskLock(tuvel_base::platform::Descriptor file) : file_(std::move(file)) {}
  tuvel_base::platform::Descriptor file_;  // closing it drops the lock
};

}  // namespace tuvel_library::worker_process
