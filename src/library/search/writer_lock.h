#pragma once

// The exclusive writer lock of one index generation: an advisory lock (flock) on a file in the
// generation folder, held for as long as the generation is open. The lock dies with its holder,
// so a file left by a crashed run never blocks the next one and is never deleted: deleting a file
// another live process holds would let two writers in.

#include <expected>
#include <filesystem>
#include <system_error>

namespace tuvel_library::search {

class WriterLock {
 public:
  static constexpr const char* kFileName = "writer.lock";

  // Takes the lock of the generation in `dir` without waiting: `is_busy` tells the error of a lock
  // held by another writer from an I/O error.
  static std::expected<WriterLock, std::error_code> acquire(const std::filesystem::path& dir);
  static bool is_busy(const std::error_code& error);

  WriterLock(WriterLock&& other) noexcept;
  WriterLock& operator=(WriterLock&& other) noexcept;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock();

 private:
  explicit WriterLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tuvel_library::search
