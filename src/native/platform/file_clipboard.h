#pragma once

// A clipboard kept in one file, for desktops without a clipboard this program can reach and for
// tests: the file holds exactly the file-list block; no file means no file list. A lock on a file
// beside it stands for "open", and a new block replaces the file atomically (written to a
// temporary file in the same folder, then renamed), so a reader never sees half a list.

#include <filesystem>

#include "native/platform/clipboard_backend.h"

namespace tuvel_native::platform {

class FileClipboard final : public ClipboardBackend {
 public:
  // An empty path names no file: opening fails with ENOENT.
  explicit FileClipboard(std::filesystem::path file);
  ~FileClipboard() override;

  OsResult<void> open() override;
  void empty() override;
  OsResult<void> set_data(std::uint32_t format, std::vector<std::uint8_t> block) override;
  OsResult<std::vector<std::uint8_t>> get_data(std::uint32_t format) override;
  void close() override;

 private:
  std::filesystem::path file_;
  int lock_ = -1;
};

}  // namespace tuvel_native::platform
