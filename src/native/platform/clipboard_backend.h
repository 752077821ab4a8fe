#pragma once

// The system clipboard as tuvel-native uses it, shaped like the desktop clipboard's own calls:
// open it (which fails at once while another program holds it open), empty it, hand it a block
// of bytes under a format number or copy the block it holds under one, close it. A failing call
// gives the system's error number.

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

namespace tuvel_native::platform {

struct OsError {
  int code;
};

template <typename T>
using OsResult = std::expected<T, OsError>;

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  virtual OsResult<void> open() = 0;
  // Like the desktop call, its outcome is of no interest to the program.
  virtual void empty() = 0;
  // On success the clipboard holds `block` under `format` in place of what it held there.
  virtual OsResult<void> set_data(std::uint32_t format, std::vector<std::uint8_t> block) = 0;
  // ENODATA when the clipboard holds nothing under `format`.
  virtual OsResult<std::vector<std::uint8_t>> get_data(std::uint32_t format) = 0;
  virtual void close() = 0;
};

// The backend of this run (docs/ARCHITECTURE.md, tuvel-native): the file that
// TUVEL_CLIPBOARD_FILE names; otherwise the X11 clipboard through xclip when DISPLAY is set and
// xclip is on the PATH; otherwise the file "tuvel-clipboard" in the user's runtime folder.
std::unique_ptr<ClipboardBackend> system_clipboard();

}  // namespace tuvel_native::platform
