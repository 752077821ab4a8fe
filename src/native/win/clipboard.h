#pragma once

// File lists between this program and the system clipboard, in the shell's file-list format
// (CF_HDROP), over the clipboard layer of native/platform/.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "native/t/error.h"

namespace tuvel_native::win::clipboard {

using t::error::Error;

// Replaces the clipboard's content with a file list of `paths`, in order and unchanged; an empty
// list leaves the clipboard untouched.
std::expected<void, Error> write_files(const std::vector<std::string>& paths);

// The names of the file list on the clipboard, in its order.
std::expected<std::vector<std::string>, Error> read_files();

// The provider of the system clipboard; it holds no data.
class WindowsClipboardContext {
 public:
  static std::expected<WindowsClipboardContext, Error> create() {
    return WindowsClipboardContext();
  }
  // A name that is not valid UTF-16 is left out (and logged).
  static std::expected<std::vector<std::string>, Error> read_files();
};

// The text's UTF-16 code units followed by one zero unit.
std::u16string win32_string(std::string_view text);

}  // namespace tuvel_native::win::clipboard
