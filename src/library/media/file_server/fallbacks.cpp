/*
 * Gives each request that the thumbnail store could not satisfy another source for its picture.
 * `serve_pin_thumb` chooses between an address relayed by `proxy_thumb` and a file sent by
 * `serve_file`. A relayed reply goes to the client as it arrives, while `proxy_master` first
 * collects the whole body in memory, because the bytes must be checked before a success head may
 * be sent. Saving a master comes after the reply and cannot change it. A returned error means that
 * a transfer or a write failed; the caller then logs it and adds no reply.
 */
#include "library/media/file_server/fallbacks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "base/log.h"
#include "base/text/mime.h"
#include "library/config/hosts.h"
#include "library/error/http_error.h"
#include "library/media/file_server/reply.h"
#include "library/media/masters/image_download.h"
#include "library/store/pin_changes.h"
#include "library/util/files.h"
#include "nuvolk/http/request.h"
#include "nuvolk/http_client/download.h"
#include "nuvolk/http_client/transport.h"

namespace tuvel_library::file_server {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::file_server";

constexpr std::string_view kProxyAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8";

namespace http_client = tuvel_nuvolk::http_client;
using tuvel_nuvolk::http::Request;

// Joins the system's message and its number: errno 2 reads "No such file or directory (os error
// 2)" on Linux.
std::string os_text(const std::error_code& e) {
  return fmt::format("{} (os error {})", e.message(), e.value());
}

// Only builds the request, nothing is sent yet. An address that cannot be made into a request
// becomes the same kind of error as a failed transfer, so callers return both alike.
std::expected<Request, error::Error> get_request(std::string_view url) {
  auto request = Request::make("GET", url);
  if (!request) return std::unexpected(error::Error(http_client::Error::http(request.error())));
  return std::move(*request);
}

// Saves a master already answered. Every failure is logged and ends the saving, never the
// request: the front end has its picture.
void save_master(const Handles& handles, const models::Pin& pin,
                 const std::filesystem::path& destination, std::span<const std::uint8_t> bytes) {
  if (!util::ensure_dir_exists(destination)) return;
  auto saved = util::write_file_atomically(destination, bytes);
  if (!saved) {
    // The failing step selects the wording: one text for creating the file, the other for whatever
    // came after it.
    const bool create = saved.error().step == util::WriteFailure::Step::Create;
    LOG_ERROR("{}{}, reason: {}", create ? "Failed to create file: " : "Failed to write to file: ",
              destination.string(), os_text(saved.error().error));
    // Leaving here keeps the pin's record as it was, so a pin is not moved to `Library` on the
    // strength of a file that was not written.
    return;
  }
  // Starts from the flags the pin already has, so that the update adds FETCH without dropping the
  // others.
  models::PinFlags status = pin.status;
  status.insert(models::PinFlags::FETCH);
  auto updated =
      handles.db.update_pin(pin.id, models::Downloaded{models::FileLocation::Library, status});
  if (!updated) {
    LOG_ERROR("Failed to update pin status: {}, reason: {}", pin.id, updated.error().text());
  }
}

}  // namespace

// Compares plain ASCII ranges, so the answer does not depend on the locale. "aB-9_" passes, "a/b"
// stops at the slash, and a key of 129 characters is refused before its characters are looked at.
bool is_avatar_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxAvatarKey) return false;
  for (char c : key) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// The key goes in without escaping, so it must have passed `is_avatar_key` first, as
// `serve_avatar` ensures.
std::string avatar_url(std::string_view key) {
  return fmt::format("http://{}/{}/_sq140sf", config::avatar_host(), key);
}

std::expected<void, error::Error> serve_file(Connection& connection,
                                             const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of any program this process starts with exec. From here
  // until `respond_file` takes it over, this function has to close it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG_ERROR("Failed to open file: {}, Error: {}", path.string(),
              os_text(std::error_code(errno, std::system_category())));
    return respond_not_found(connection);
  }
  // Its length now is the reply's; only a regular file has one (a device or a pipe could be
  // read for ever).
  struct stat st {};
  // Collects the two ways the opened file can be unusable, so that one branch below closes the
  // descriptor, logs and replies.
  std::error_code unread;
  // Asks the open descriptor, not the path: the size and type then belong to the very file that
  // will be sent, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    unread = std::error_code(errno, std::system_category());
  } else if (!S_ISREG(st.st_mode)) {
    // Opening a directory for reading succeeds on Linux, so this check is what stops one.
    unread = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                       : std::errc::invalid_argument);
  }
  if (unread) {
    ::close(fd);
    LOG_ERROR("Failed to read file: {}, Error: {}", path.string(), os_text(unread));
    return respond_server_error(connection);
  }
  return respond_file(connection, fd, static_cast<std::size_t>(st.st_size),
                      tuvel_base::mime_type_for_path(path.string()));
}

std::expected<void, error::Error> serve_pin_thumb(const Handles& handles, Connection& connection,
                                                  const models::Pin& pin) {
  // Both conditions matter: a pin that counts as local goes on to its master file even if it has a
  // remote id.
  if (pin.remote_id && !models::is_local(pin)) {
    const auto url = pin.remote_thumb_url(handles.config.file_places(), false);
    if (!url) return respond_not_found(connection);
    return proxy_thumb(*url, connection, kRemoteThumbTimeout);
  }
  // The location may be a path or a web address, and the two need different handling. A relayed
  // master gets 180 seconds instead of the 5 of a thumbnail.
  const auto location = pin.master_file(handles.config.file_places());
  if (!location) return respond_not_found(connection);
  if (media::is_web_address(*location)) {
    return proxy_thumb(*location, connection, kRemoteMasterTimeout);
  }
  return serve_file(connection, *location);
}

std::expected<void, error::Error> proxy_thumb(std::string_view url, Connection& connection,
                                              std::chrono::seconds timeout) {
  auto request = get_request(url);
  if (!request) return std::unexpected(std::move(request.error()));
  request->headers.append("accept", std::string(kProxyAccept));
  ConnectionWriter writer(connection);
  // With `write_header(true)` the host's own status line and fields go to the writer, so no
  // `reply_head` is made here and a 404 from the host reaches the client as a 404. Once the
  // transfer has begun, a failure may leave part of a reply written, which is why the error is
  // returned and no fixed reply follows.
  auto passed = http_client::execute_request(
      std::move(*request), writer,
      http_client::RequestOption().write_header(true).timeout(timeout));
  if (!passed) return std::unexpected(error::Error(std::move(passed.error())));
  return {};
}

std::expected<void, error::Error> proxy_master(const Handles& handles, Connection& connection,
                                               const models::Pin& pin) {
  const auto url = pin.remote_master_url(handles.config.file_places());
  if (!url) return respond_not_found(connection);
  auto request = get_request(*url);
  if (!request) return std::unexpected(std::move(request.error()));
  const http_client::RequestOption options =
      http_client::RequestOption()
          .timeout(kRemoteMasterTimeout)
          .progress(media::master_fetch_progress(handles.bus, pin.id));
  // Nothing touches the connection while this fills, so a not-found reply is still possible after
  // the download. `bytes` below is only a view of it: the string must stay unchanged until
  // `save_master` is done.
  std::string body;
  http_client::MemoryWriter writer(body);
  auto reply = http_client::execute_request(std::move(*request), writer, options);
  if (!reply) return std::unexpected(error::Error(std::move(reply.error())));

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                            body.size());
  // The rule of every picture download: the answer is a picture by its bytes, whatever it calls
  // itself, or the front end gets nothing and the master stays missing.
  if (!media::accept_picture(reply->status, bytes)) {
    const std::string* content_type = reply->headers.get("content-type");
    LOG_ERROR("Not a picture: {} answered status {}, content type {}, {} bytes", *url,
              reply->status, content_type ? *content_type : std::string("none"), body.size());
    return respond_not_found(connection);
  }

  const std::filesystem::path destination = handles.config.master_root() / pin.master_path();
  LOG_DEBUG("buffer.length = {}, write to: {}", body.size(), destination.string());
  // The type comes from the destination's extension, not from the host's field, so this first
  // reply names the same type as later ones that `serve_file` sends from the saved file. If the
  // write fails, the master is not saved and the pin keeps its state.
  if (auto answered =
          respond_buffer(connection, bytes, tuvel_base::mime_type_for_path(destination.string()));
      !answered) {
    return answered;
  }
  save_master(handles, pin, destination, bytes);
  return {};
}

std::expected<void, error::Error> download_avatar(const Handles& handles, Connection& connection,
                                                  std::string_view key) {
  auto image = http_client::download_image(avatar_url(key), true);
  if (!image) return respond_not_found(connection);
  // The same type is stored and sent, so a later reply from the store matches this one. The result
  // of the store write is not looked at: if the avatar was not kept, this client still gets it.
  const std::string content_type = image->content_type.value_or("image/jpeg");
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(image->bytes.data()), image->bytes.size());
  (void)handles.thumbs.write_avatar(key, bytes, content_type);
  return respond_buffer(connection, bytes, content_type);
}

}  // namespace tuvel_library::file_server
