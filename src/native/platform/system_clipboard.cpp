/*
 * Picks the clipboard backend from the environment, taking the first choice that is usable.
 * Nothing is opened here, so a poor choice shows only when the backend is used.
 */
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "native/platform/clipboard_backend.h"
#include "native/platform/file_clipboard.h"
#include "native/platform/x11_clipboard.h"

namespace tuvel_native::platform {
namespace {

// A variable that is unset and one that is empty look the same to the callers. The view points
// into the environment and is valid only while that stays unchanged.
std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  std::string_view path = variable("PATH");
  while (!path.empty()) {
    std::size_t end = path.find(':');
    std::string_view folder = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    // Empty and relative entries would mean the working folder or one below it, so a program lying
    // there is not picked up.
    if (folder.empty() || !folder.starts_with('/')) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / program;
    // Folders pass the X_OK test too when they may be searched, so they are ruled out separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<ClipboardBackend> system_clipboard() {
  if (auto file = variable("TUVEL_CLIPBOARD_FILE"); !file.empty()) {
    return std::make_unique<FileClipboard>(std::filesystem::path(file));
  }
  // With DISPLAY set but no xclip found, the choice falls through to the file.
  if (!variable("DISPLAY").empty()) {
    if (auto xclip = find_on_path("xclip")) return std::make_unique<X11Clipboard>(*xclip);
  }
  // Without a runtime folder there is no file: opening it fails (FileClipboard::open).
  std::string_view runtime = variable("XDG_RUNTIME_DIR");
  if (!runtime.starts_with('/')) return std::make_unique<FileClipboard>(std::filesystem::path());
  return std::make_unique<FileClipboard>(std::filesystem::path(runtime) / "tuvel-clipboard");
}

}  // namespace tuvel_native::platform
