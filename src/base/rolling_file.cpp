/*
 * Appends records to a log file that other processes may delete or replace. append() first
 * compares the open descriptor with the path, reopens when they differ, writes, then unlinks the
 * file if it has grown past the limit. Other holders notice at their next append.
 */
#include "base/rolling_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tuvel_base {

RollingFile::~RollingFile() { close(); }

std::expected<void, std::string> RollingFile::open(std::filesystem::path path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path.parent_path().string(), ec.message()));
  path_ = std::move(path);
  // errno still belongs to the ::open call that reopen() ends with.
  if (!reopen()) return std::unexpected(fmt::format("{}: {}", path_.string(), std::strerror(errno)));
  return {};
}

void RollingFile::append(std::string_view record) {
  if (!holds_current_file() && !reopen()) return;
  const char* data = record.data();
  size_t left = record.size();
  while (left > 0) {
    // A write may take only part of the record, so the loop goes on with the rest.
    ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  struct stat st{};
  // With a limit of 1000, a record that brings the file to 1010 bytes is deleted along with it;
  // exactly 1000 stays.
  if (::fstat(fd_, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > max_size_) {
    ::unlink(path_.c_str());
    close();
  }
}

bool RollingFile::holds_current_file() const {
  if (fd_ < 0) return false;
  struct stat by_path{}, held{};
  if (::stat(path_.c_str(), &by_path) != 0 || ::fstat(fd_, &held) != 0) return false;
  // An inode number is unique only within its device, so both must match.
  return by_path.st_dev == held.st_dev && by_path.st_ino == held.st_ino;
}

bool RollingFile::reopen() {
  close();
  std::error_code ec;
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

void RollingFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tuvel_base
