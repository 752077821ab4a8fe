#pragma once

// The X11 clipboard (the CLIPBOARD selection), reached through the xclip program with the
// "text/uri-list" target that file managers exchange files by. A file list goes out as one
// file:// URI per name (a relative name taken from the current folder) and comes back as the
// file-list block of the names it holds. X11 has
// no lock to take: open and close do nothing, and a new owner of the selection replaces the old.

#include <filesystem>

#include "native/platform/clipboard_backend.h"

namespace tuvel_native::platform {

class X11Clipboard final : public ClipboardBackend {
 public:
  explicit X11Clipboard(std::filesystem::path xclip);

  OsResult<void> open() override { return {}; }
  void empty() override {}
  OsResult<void> set_data(std::uint32_t format, std::vector<std::uint8_t> block) override;
  OsResult<std::vector<std::uint8_t>> get_data(std::uint32_t format) override;
  void close() override {}

 private:
  std::filesystem::path xclip_;
};

}  // namespace tuvel_native::platform
