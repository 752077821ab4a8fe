#pragma once

// A file written beside its destination under a hidden temporary name and put in place only
// once it is whole, so the destination never holds a part of it: a transfer cut short or a
// process killed half-way leaves the destination as it was. The temporary file is removed unless
// it was put in place.
//
// While its writer has it open, a temporary file carries the writer's lock (an open-file
// description lock over the whole file), which the kernel drops with the process however it
// ends. A temporary file nobody holds is abandoned: its writer was killed, also when that process
// still waits to be reaped or its pid has gone to another process.

#include <expected>
#include <filesystem>

#include "library/error/error.h"

namespace tuvel_library::util {

class PendingFile {
 public:
  // Makes the destination's folder and opens a new, empty temporary file in it
  // (".<name>.<pid>-<n>.part"), locked; IoError when either fails. With `remove_abandoned`, first
  // removes the destination's abandoned temporary files (writers killed while writing); that
  // lists the folder, so it suits folders of a few files such as the masters' dated ones.
  static std::expected<PendingFile, error::Error> create(const std::filesystem::path& destination,
                                                         bool remove_abandoned = false);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  int fd() const { return fd_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  const std::filesystem::path& destination() const { return destination_; }

  // Flushes the file to the disk, closes it and renames it over the destination.
  std::expected<void, error::Error> commit();
  // The same, but never over an existing file: false (and the temporary file removed) when
  // something exists at `destination` by then.
  std::expected<bool, error::Error> commit_new(const std::filesystem::path& destination);

 private:
  PendingFile(std::filesystem::path destination, std::filesystem::path temporary, int fd)
      : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(fd) {}
  std::expected<void, error::Error> sync();
  // Closes the file, which drops its lock: only once it has its final name or is removed.
  std::expected<void, error::Error> close();

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool placed_ = false;
};

// Removes the abandoned temporary files in `folder`, whatever destination they were for: one
// listing of the folder, for a writer about to fill it with many files.
void remove_abandoned_files(const std::filesystem::path& folder);

// Copies the file to `to` through a pending file (replacing a file there, and removing abandoned
// temporary files of `to`); IoError on failure.
std::expected<void, error::Error> copy_into_place(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// Copies the file to `to` unless something exists there by the time the copy is whole: false
// then, and `to` is left as it was.
std::expected<bool, error::Error> copy_as_new(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

}  // namespace tuvel_library::util
