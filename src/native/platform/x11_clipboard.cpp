/*
 * Translates between the file-list block callers use and the URI text a helper process exchanges
 * with the desktop. On the way out, each UTF-16 name becomes UTF-8, then an absolute path, then an
 * escaped URI, and the helper gets the whole list in one run. On the way in, each line is
 * unescaped, checked and converted back. A single bad name fails a write, while a read skips it
 * and keeps the rest. The helper's path is the only state kept between calls.
 */
#include "native/platform/x11_clipboard.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/platform/helper_process.h"
#include "base/text/lines.h"
#include "base/text/utf8.h"
#include "native/platform/drop_files.h"
#include "native/platform/wide.h"

namespace tuvel_native::platform {
namespace {

constexpr std::string_view kLogTarget = "tuvel_native::platform::x11_clipboard";
// Below the core's limit on the whole helper run.
constexpr std::chrono::milliseconds kXclipTimeLimit{5000};

// The slash counts as unreserved so that a path keeps its separators; bytes from 0x80 up match no
// range and get escaped.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

std::string file_uri(std::string_view path) {
  std::string uri = "file://";
  // Walking unsigned bytes keeps each escape at two digits: a space gives %20 and the two bytes of
  // "é" give %C3%A9. A literal '%' becomes %25, so path_of restores it exactly.
  for (unsigned char c : path) {
    if (unreserved(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path a file URI names ("file:///p", "file://localhost/p", "file:/p"), or none.
std::optional<std::string> path_of(std::string_view uri) {
  if (!uri.starts_with("file:")) return std::nullopt;
  uri.remove_prefix(5);
  if (uri.starts_with("//")) {
    uri.remove_prefix(2);
    // Removes nine of the ten matched characters, so the slash stays: "localhost/p" becomes "/p".
    if (uri.starts_with("localhost/")) uri.remove_prefix(9);
  }
  if (!uri.starts_with("/")) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    int high = 0, low = 0;
    // An escape counts only with two hex digits inside the text: "%41" gives 4 * 16 + 1 = 65, an
    // 'A', while "%4" at the end or "%zz" is kept literally.
    if (uri[i] == '%' && i + 2 < uri.size() && (high = hex_value(uri[i + 1])) >= 0 &&
        (low = hex_value(uri[i + 2])) >= 0) {
      path += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

OsResult<std::string> run_xclip(const std::filesystem::path& xclip, std::string_view direction,
                                std::optional<std::string> input) {
  using tuvel_base::platform::HelperFailure;
  // "-i" leaves a process behind that serves the selection; it must not hold a pipe of ours.
  bool reading = !input.has_value();
  auto run = tuvel_base::platform::run_helper({
      .program = xclip,
      .args = {"-selection", "clipboard", "-t", "text/uri-list", std::string(direction)},
      .input = std::move(input),
      .capture_output = reading,
      .time_limit = kXclipTimeLimit,
  });
  if (!run) {
    if (run.error().kind == HelperFailure::Kind::TimedOut)
      return std::unexpected(OsError{ETIMEDOUT});
    return std::unexpected(OsError{run.error().os_code});
  }
  // A failed exit while reading is reported as no data, the same code get_data gives for a format
  // it does not serve; while writing it is an I/O error.
  if (run->code != 0) return std::unexpected(OsError{reading ? ENODATA : EIO});
  return std::move(run->output);
}

}  // namespace

X11Clipboard::X11Clipboard(std::filesystem::path xclip) : xclip_(std::move(xclip)) {}

OsResult<void> X11Clipboard::set_data(std::uint32_t format, std::vector<std::uint8_t> block) {
  if (format != kFileListFormat) return std::unexpected(OsError{ENOTSUP});
  DropFiles list(block);
  std::string uris;
  std::uint32_t count = list.query_file(DropFiles::kCount, nullptr, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The first query gives the length without the closing zero, so a name of 2 units gets a
    // buffer of 3. The second query's result then trims the buffer, keeping the zero out of the
    // path.
    std::u16string units(list.query_file(i, nullptr, 0) + 1, u'\0');
    units.resize(list.query_file(i, units.data(), static_cast<std::uint32_t>(units.size())));
    auto path = from_utf16(units);
    if (!path) return std::unexpected(OsError{EINVAL});
    // A URI names an absolute path: a relative name is taken from the current folder, as the
    // program that named it meant. Every name reaches the list, or the list is not offered.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*path, ec);
    if (ec) {
      LOG_ERROR("Error writing file list: cannot resolve a relative name: {}", ec.message());
      return std::unexpected(OsError{ec.value()});
    }
    uris += file_uri(absolute.native());
    uris += "\r\n";
  }
  // A block without names still passes an engaged, empty input, so run_xclip treats it as a write.
  auto run = run_xclip(xclip_, "-i", std::move(uris));
  if (!run) return std::unexpected(run.error());
  return {};
}

OsResult<std::vector<std::uint8_t>> X11Clipboard::get_data(std::uint32_t format) {
  if (format != kFileListFormat) return std::unexpected(OsError{ENODATA});
  auto text = run_xclip(xclip_, "-o", std::nullopt);
  if (!text) return std::unexpected(text.error());
  std::vector<std::u16string> names;
  for (std::string_view line : tuvel_base::lines(*text)) {
    // In a URI list, lines starting with '#' are comments.
    if (line.empty() || line.starts_with('#')) continue;
    auto path = path_of(line);
    if (!path) continue;
    // Unescaping can produce any bytes. Without this check to_utf16 would put U+FFFD in their
    // place and the list would name a different file.
    if (!tuvel_base::is_valid_utf8(*path)) {
      LOG_ERROR("Error read file list: a name is not valid UTF-8");
      continue;
    }
    names.push_back(to_utf16(*path) + u'\0');
  }
  // If every line was skipped, the result is a block built from no names, not an error.
  return drop_files_block(names);
}

}  // namespace tuvel_native::platform
