#pragma once

// The log file: appended to, and deleted once a record leaves it larger than a limit, so that the
// next record begins a new file. No older file is kept. Several processes of ours append to the
// same path, so before each record the path is checked to still name the file we hold.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tuvel_base {

class RollingFile {
 public:
  explicit RollingFile(std::uintmax_t max_size) : max_size_(max_size) {}
  RollingFile(const RollingFile&) = delete;
  RollingFile& operator=(const RollingFile&) = delete;
  ~RollingFile();

  // Creates the folder when missing and opens the file for appending.
  std::expected<void, std::string> open(std::filesystem::path path);

  // Writes one whole record. Not synchronised: the caller holds its lock.
  void append(std::string_view record);

 private:
  bool holds_current_file() const;
  bool reopen();
  void close();

  std::uintmax_t max_size_;
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace tuvel_base
