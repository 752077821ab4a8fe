/*
 * Converts between UTF-8 path lists and the file-list block, and runs each transfer as one open,
 * transfer, close sequence on the backend. Once an open has succeeded, each way out passes through
 * close; a failed open returns without it. Backend failures reach the caller as the clipboard
 * error built from their system code.
 */
#include "native/win/clipboard.h"

#include "base/log.h"
#include "base/platform/os_error.h"
#include "native/inner/clipboard.h"
#include "native/platform/clipboard_backend.h"
#include "native/platform/drop_files.h"
#include "native/platform/wide.h"

namespace tuvel_native::win::clipboard {
namespace {

constexpr std::string_view kLogTarget = "tuvel_native::win::clipboard";

// Stops the build if the context no longer meets the provider concept.
static_assert(inner::clipboard::ClipboardProvider<WindowsClipboardContext>);

using platform::DropFiles;
using tuvel_base::platform::os_error_text;

}  // namespace

std::u16string win32_string(std::string_view text) { return platform::to_utf16(text) + u'\0'; }

std::expected<void, Error> write_files(const std::vector<std::string>& paths) {
  if (auto provider = WindowsClipboardContext::create(); !provider)
    return std::unexpected(provider.error());
  if (paths.empty()) return {};

  // The whole block is ready before the clipboard is opened, so it is held open only briefly.
  std::vector<std::u16string> names;
  names.reserve(paths.size());
  // Each name carries its own closing zero unit into the block builder, as the X11 backend's names
  // do.
  for (const auto& path : paths) names.push_back(win32_string(path));
  std::vector<std::uint8_t> block = platform::drop_files_block(names);

  auto backend = platform::system_clipboard();
  if (auto opened = backend->open(); !opened) {
    LOG_ERROR("Error creating clipboard: {}", os_error_text(opened.error().code));
    return std::unexpected(Error::clipboard(opened.error().code));
  }
  backend->empty();
  std::expected<void, Error> result;
  // A failed set is stored in `result`, which starts out as success, instead of returning at once,
  // so that the close below still runs.
  if (auto set = backend->set_data(platform::kFileListFormat, std::move(block)); !set) {
    LOG_ERROR("Error writing files to clipboard: {}", os_error_text(set.error().code));
    result = std::unexpected(Error::clipboard(set.error().code));
  }
  backend->close();
  return result;
}

std::expected<std::vector<std::string>, Error> read_files() {
  return WindowsClipboardContext::read_files();
}

std::expected<std::vector<std::string>, Error> WindowsClipboardContext::read_files() {
  auto backend = platform::system_clipboard();
  if (auto opened = backend->open(); !opened)
    return std::unexpected(Error::clipboard(opened.error().code));
  auto block = backend->get_data(platform::kFileListFormat);
  // A clipboard without a file list can end here as an error; the X11 backend, for one, answers
  // ENODATA, so callers should not expect an empty list.
  if (!block) {
    backend->close();
    return std::unexpected(Error::clipboard(block.error().code));
  }
  DropFiles list(*block);
  std::uint32_t count = list.query_file(DropFiles::kCount, nullptr, 0);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = list.query_file(i, nullptr, 0);
    // The extra unit is room for the closing zero; the substr below cuts it off again, since
    // from_utf16 would otherwise convert it as part of the name.
    std::u16string buffer(length + 1, u'\0');
    list.query_file(i, buffer.data(), length + 1);
    auto name = platform::from_utf16(std::u16string_view(buffer).substr(0, length));
    // Skipped names leave no gap, so the result can be shorter than `count` and its indexes need
    // not match the block's.
    if (name) {
      names.push_back(std::move(*name));
    } else {
      LOG_ERROR("Error read file list: {}", name.error());
    }
  }
  backend->close();
  return names;
}

}  // namespace tuvel_native::win::clipboard
