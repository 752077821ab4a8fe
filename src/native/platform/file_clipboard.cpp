/*
 * Keeps the clipboard's file list in a file, guarded by a lock on a second file. open takes the
 * lock and close or the destructor gives it back; the other calls do not check for it, so callers
 * must open first. Failures come back as the errno of the failed call, or as a fixed code where no
 * call was made.
 */
#include "native/platform/file_clipboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "native/platform/drop_files.h"

namespace tuvel_native::platform {
namespace {

OsResult<void> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(OsError{errno});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

FileClipboard::FileClipboard(std::filesystem::path file) : file_(std::move(file)) {}

FileClipboard::~FileClipboard() { close(); }

OsResult<void> FileClipboard::open() {
  if (file_.empty()) return std::unexpected(OsError{ENOENT});
  // The lock needs a file of its own: set_data renames a new file over the list, and a lock on the
  // replaced one would no longer keep others out.
  std::string lock_path = file_.string() + ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(OsError{errno});
  // No waiting: a clipboard that someone else holds open is a failure at once.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno.
    int error = errno;
    ::close(fd);
    return std::unexpected(OsError{error});
  }
  // The lock lasts as long as this descriptor stays open. A second open on the same object fails,
  // because its new descriptor conflicts with this one.
  lock_ = fd;
  return {};
}

void FileClipboard::empty() { ::unlink(file_.c_str()); }

OsResult<void> FileClipboard::set_data(std::uint32_t format, std::vector<std::uint8_t> block) {
  // Nothing but the file list is ever put here.
  if (format != kFileListFormat) return std::unexpected(OsError{ENOTSUP});
  std::string temporary = file_.string() + ".XXXXXX";
  // mkostemp writes the chosen name into `temporary`, which the rename and the unlink below then
  // use.
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError{errno});
  auto written = write_all(fd, block);
  // The descriptor is closed in either case, but a failed close counts only when the write went
  // well, so the first error is the one reported.
  if (::close(fd) != 0 && written) written = std::unexpected(OsError{errno});
  if (written && ::rename(temporary.c_str(), file_.c_str()) != 0)
    written = std::unexpected(OsError{errno});
  if (!written) ::unlink(temporary.c_str());
  return written;
}

OsResult<std::vector<std::uint8_t>> FileClipboard::get_data(std::uint32_t format) {
  if (format != kFileListFormat) return std::unexpected(OsError{ENODATA});
  int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is an empty clipboard, not a failure of the file system, hence ENODATA.
  if (fd < 0) return std::unexpected(OsError{errno == ENOENT ? ENODATA : errno});
  std::vector<std::uint8_t> block;
  std::uint8_t buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(OsError{error});
    }
    if (n == 0) break;
    block.insert(block.end(), buffer, buffer + n);
  }
  ::close(fd);
  return block;
}

// May be called repeatedly: the reset to -1 keeps a descriptor number that has since been reused
// from being closed.
void FileClipboard::close() {
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

}  // namespace tuvel_native::platform
