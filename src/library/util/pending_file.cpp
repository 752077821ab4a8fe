#include "library/util/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "library/util/files.h"

namespace tuvel_library::util {

namespace fs = std::filesystem;

namespace {

error::Error os_error(int code = errno) {
  return error::Error(std::error_code(code, std::generic_category()));
}

// Copies what is left of `in` to `out`, in the kernel where it can.
std::expected<void, error::Error> copy_contents(int in, int out) {
  bool in_kernel = true;
  char buffer[1 << 16];
  while (true) {
    if (in_kernel) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        return std::unexpected(os_error());
      }
      in_kernel = false;
    }
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error());
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error());
      }
      done += w;
    }
  }
}

constexpr std::string_view kSuffix = ".part";

// A temporary file's parts: ".<target>.<pid>-<n>.part".
struct Temporary {
  std::string_view target;
  long pid = 0;
};

std::optional<Temporary> parse_temporary(std::string_view name) {
  if (name.size() < 2 + kSuffix.size() || name[0] != '.' || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());
  // The pid and the count hold no ".": the last one ends the target's name.
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view middle = rest.substr(dot + 1);
  const auto dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  long pid = 0;
  unsigned long long n = 0;
  const char* pid_end = middle.data() + dash;
  const char* end = middle.data() + middle.size();
  const auto p = std::from_chars(middle.data(), pid_end, pid);
  const auto c = std::from_chars(pid_end + 1, end, n);
  if (p.ec != std::errc{} || p.ptr != pid_end || c.ec != std::errc{} || c.ptr != end) {
    return std::nullopt;
  }
  return Temporary{rest.substr(0, dot), pid};
}

// The pid rule, for a file system without locks: the writer no longer runs when no process has
// its pid (a process we may not signal still runs). A zombie still has one.
bool writer_gone(long pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

enum class Lock { Taken, Held, Unsupported };

// The writer's lock: a write lock over the whole file, tied to the open file description, so that
// it goes with the last descriptor (the process's end) and two descriptors of one process
// exclude each other too.
Lock try_lock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return Lock::Held;
    return Lock::Unsupported;  // ENOLCK, EINVAL: a file system that keeps no locks
  }
  return Lock::Taken;
}

// Removes the temporary file when no writer holds it. Its lock is held while it is removed, so a
// writer that opened it just before cannot take it afterwards (see PendingFile::create).
void remove_if_abandoned(const fs::path& path, long pid) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && writer_gone(pid)) ::unlink(path.c_str());
    return;
  }
  const Lock lock = try_lock(fd);
  if (lock == Lock::Taken || (lock == Lock::Unsupported && writer_gone(pid))) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

// Removes the abandoned temporary files in `folder` of the destination named `target` or,
// without one, of any destination.
void remove_abandoned_in(const fs::path& folder, std::optional<std::string_view> target) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<Temporary> temporary = parse_temporary(name);
    if (!temporary || (target && temporary->target != *target)) continue;
    remove_if_abandoned(it->path(), temporary->pid);
  }
}

template <class Commit>
auto copy_with(const fs::path& from, const fs::path& to, bool remove_abandoned, Commit commit)
    -> decltype(commit(std::declval<PendingFile&>())) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(os_error());
  auto pending = PendingFile::create(to, remove_abandoned);
  if (!pending) {
    ::close(in);
    return std::unexpected(std::move(pending.error()));
  }
  auto copied = copy_contents(in, pending->fd());
  ::close(in);
  if (!copied) return std::unexpected(std::move(copied.error()));
  return commit(*pending);
}

}  // namespace

std::expected<PendingFile, error::Error> PendingFile::create(const fs::path& destination,
                                                             bool remove_abandoned) {
  if (auto r = ensure_dir_exists(destination); !r) return std::unexpected(std::move(r.error()));
  if (remove_abandoned) {
    remove_abandoned_in(destination.parent_path(), destination.filename().string());
  }
  // A name of its own per writer: two writers of one destination never share a temporary file.
  static std::atomic<std::uint64_t> counter{0};
  constexpr int kAttempts = 16;
  for (int attempt = 1;; ++attempt) {
    const fs::path temporary =
        destination.parent_path() / fmt::format(".{}.{}-{}.part", destination.filename().string(),
                                                ::getpid(), counter.fetch_add(1));
    int fd = -1;
    // The folder is made again should the masters folder's cleaning take it meanwhile.
    auto created = create_in_folder(temporary, [&] {
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0644);
      return fd < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
    });
    if (!created) return std::unexpected(std::move(created.error()));
    // A cleaner may have met the file before it was locked: it then holds the lock or has removed
    // the file, and the writer starts again under another name.
    const Lock lock = try_lock(fd);
    struct stat st {};
    const bool lost = lock == Lock::Held || (lock == Lock::Taken && ::fstat(fd, &st) == 0 &&
                                             st.st_nlink == 0);
    if (!lost) return PendingFile(destination, temporary, fd);
    ::close(fd);
    if (attempt == kAttempts) return std::unexpected(os_error(EAGAIN));
  }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      placed_(other.placed_) {
  other.fd_ = -1;
  other.placed_ = true;
}

PendingFile::~PendingFile() {
  // Removed before it is closed: while it is locked, no cleaner takes it for abandoned.
  if (!placed_) ::unlink(temporary_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, error::Error> PendingFile::sync() {
  if (fd_ < 0) return std::unexpected(os_error(EBADF));
  // On the disk before it takes the destination's name: otherwise a crash of the machine could
  // leave the name on an empty file.
  if (::fsync(fd_) != 0) return std::unexpected(os_error());
  return {};
}

std::expected<void, error::Error> PendingFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(os_error());
  return {};
}

std::expected<void, error::Error> PendingFile::commit() {
  if (auto r = sync(); !r) return r;
  // Renamed while still locked, so that no cleaner removes it under its temporary name.
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return std::unexpected(os_error());
  placed_ = true;
  return close();
}

std::expected<bool, error::Error> PendingFile::commit_new(const fs::path& destination) {
  if (auto r = sync(); !r) return std::unexpected(std::move(r.error()));
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) ==
      0) {
    placed_ = true;
    if (auto r = close(); !r) return std::unexpected(std::move(r.error()));
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(os_error());
  // A file system without the no-replace rename: a hard link fails just as atomically.
  if (::link(temporary_.c_str(), destination.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(os_error());
  }
  return true;  // the temporary name goes with the destructor
}

void remove_abandoned_files(const fs::path& folder) { remove_abandoned_in(folder, std::nullopt); }

std::expected<void, error::Error> copy_into_place(const fs::path& from, const fs::path& to) {
  return copy_with(from, to, true, [](PendingFile& pending) { return pending.commit(); });
}

std::expected<bool, error::Error> copy_as_new(const fs::path& from, const fs::path& to) {
  return copy_with(from, to, false, [&](PendingFile& pending) { return pending.commit_new(to); });
}

}  // namespace tuvel_library::util
