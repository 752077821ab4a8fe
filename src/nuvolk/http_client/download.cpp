/*
 * Runs GET requests through `execute_request` with a writer that takes the body into a file or a
 * string, and reports failures as an `Error`. A file download parses the URL, makes the folder,
 * opens, transfers and closes in that order, so a bad URL leaves the disk untouched. URLs are
 * logged only after `mask_secrets`.
 */
#include "nuvolk/http_client/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <system_error>

#include "base/log.h"
#include "base/text/debug_quoted.h"
#include "nuvolk/http_client/log_mask.h"
#include "nuvolk/http_client/transport.h"

namespace tuvel_nuvolk::http_client {
namespace {

constexpr std::string_view kLogTarget = "tuvel_nuvolk::http_client";

// Gives, for instance, "No such file or directory (os error 2)".
std::string os_error(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

}  // namespace

std::expected<void, Error> ensure_dir_exists(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return {};
  const std::filesystem::path parent = path.parent_path();
  // A bare file name such as "a.png" has an empty parent and needs no folder.
  if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(Error::io(os_error(ec)));
  }
  return {};
}

std::expected<void, Error> download_file(std::string_view url, const std::filesystem::path& path) {
  LOG_DEBUG("Download file: {} => {}", mask_secrets(url), tuvel_base::debug_quoted(path.string()));
  auto request = http::Request::make("GET", url);
  if (!request) return std::unexpected(Error::http(std::move(request.error())));
  if (auto made = ensure_dir_exists(path); !made) return made;
  // Cut to length: an older, longer file must not keep its tail after the new bytes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(Error::io(os_error(std::error_code(errno, std::system_category()))));
  FdWriter writer(fd);
  auto response = execute_request(std::move(*request), writer);
  // Closed before the result is looked at, so the descriptor is released whether the transfer
  // worked or not.
  const bool closed = ::close(fd) == 0;
  // Saved at once, since later calls may overwrite errno; it has a meaning only when the close
  // failed.
  const int close_errno = errno;
  if (!response) {
    std::error_code ignored;
    // Opening already emptied any older file, so there is nothing of it left to keep. An error of
    // the removal is dropped, so the caller sees why the transfer failed.
    std::filesystem::remove(path, ignored);
    return std::unexpected(std::move(response.error()));
  }
  // A close can report a write that failed late, so it counts as a failed download.
  if (!closed) {
    return std::unexpected(Error::io(os_error(std::error_code(close_errno, std::system_category()))));
  }
  return {};
}

std::expected<Image, Error> download_image(std::string_view url, bool with_accept) {
  LOG_DEBUG("Download image: {}", mask_secrets(url));
  auto request = http::Request::make("GET", url);
  if (!request) return std::unexpected(Error::http(std::move(request.error())));
  if (with_accept) request->headers.append("accept", "image/webp,image/apng,*/*;q=0.8");
  Image image;
  MemoryWriter writer(image.bytes);
  auto response = execute_request(std::move(*request), writer, RequestOption().fail_on_error(true));
  if (!response) return std::unexpected(std::move(response.error()));
  if (const std::string* type = response->headers.get("content-type")) {
    // Tested once the transfer is over: a refused reply has been fetched, and its bytes are
    // dropped with `image`.
    if (!type->starts_with("image/")) return std::unexpected(Error::non_image());
    image.content_type = *type;
  }
  return image;
}

}  // namespace tuvel_nuvolk::http_client
