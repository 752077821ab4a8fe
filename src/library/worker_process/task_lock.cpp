#include "library/worker_process/task_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "library/config/data_dir.h"

namespace tuvel_library::worker_process {
namespace {

using tuvel_base::platform::Descriptor;

// The task's byte of the lock file: the byte at its id. Ids are positive; a negative one shares
// the byte of the id without its sign, and the two would only wait for each other.
struct flock write_lock_of(std::int64_t task_id) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(static_cast<std::uint64_t>(task_id) &
                                    static_cast<std::uint64_t>(INT64_MAX));
  lock.l_len = 1;
  return lock;
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::expected<std::optional<TaskLock>, std::error_code> TaskLock::take(
    const std::filesystem::path& data_dir, std::int64_t task_id) {
  const std::string path = config::worker_lock_path(data_dir).string();
  Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!file.open()) return std::unexpected(last_error());
  struct flock lock = write_lock_of(task_id);
  while (::fcntl(file.get(), F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return std::nullopt;
    return std::unexpected(last_error());
  }
  return TaskLock(std::move(file));
}

bool TaskLock::is_held(const std::filesystem::path& data_dir, std::int64_t task_id) {
  const std::string path = config::worker_lock_path(data_dir).string();
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.open()) return false;
  struct flock lock = write_lock_of(task_id);
  return ::fcntl(file.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

}  // namespace tuvel_library::worker_process
