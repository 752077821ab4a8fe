/*
 * Downloads a picture into a pending file and moves it into place once the reply has proved to be
 * one. While the body streams to disk, the writer also keeps its opening bytes in memory, and
 * these are judged together with the status after the transfer. Each failure returns before the
 * commit, so the destination is left as it was.
 */
#include "library/media/masters/image_download.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "base/log.h"
#include "base/saturate.h"
#include "base/text/debug_quoted.h"
#include "library/error/http_error.h"
#include "library/event_loop/event_bus.h"
#include "library/media/img/format.h"
#include "library/util/pending_file.h"
#include "nuvolk/http_client/transport.h"

namespace tuvel_library::media {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::media::download";

namespace http_client = tuvel_nuvolk::http_client;

// Enough leading bytes for every picture signature.
constexpr std::size_t kSignatureBytes = 32;

// Writes the body to the pending file and keeps its first bytes for the signature test.
class SigningWriter final : public http_client::Writer {
 public:
  // The descriptor is borrowed from the pending file, which must outlive the writer.
  explicit SigningWriter(int fd) : file_(fd) {}
  std::expected<void, std::string> write(std::string_view chunk) override {
    // A signature may be split over several chunks, so the head fills up across calls: chunks of
    // 20 and 50 bytes give 20 + 12.
    if (head_.size() < kSignatureBytes) {
      head_.append(chunk.substr(0, kSignatureBytes - head_.size()));
    }
    return file_.write(chunk);
  }
  // A view into the writer's own buffer, valid until the next write or the writer's end.
  std::span<const std::uint8_t> head() const {
    return {reinterpret_cast<const std::uint8_t*>(head_.data()), head_.size()};
  }

 private:
  http_client::FdWriter file_;
  std::string head_;
};

}  // namespace

bool is_web_address(std::string_view location) {
  return location.starts_with("http://") || location.starts_with("https://");
}

std::expected<void, error::Error> accept_picture(int status, std::span<const std::uint8_t> bytes) {
  // The status is tested first, so an error page is reported by its status and not as a non-image.
  if (status < 200 || status > 299) {
    return std::unexpected(
        error::Error(http_client::Error::http(fmt::format("unexpected status {}", status))));
  }
  // Shorter input is passed whole, as `first` must not be asked for more bytes than there are.
  if (!img::util::guess_format(bytes.first(std::min(bytes.size(), kSignatureBytes)))) {
    return std::unexpected(error::Error(http_client::Error::non_image()));
  }
  return {};
}

http_client::ProgressCallback master_fetch_progress(event_loop::EventBus bus, std::int64_t pin_id) {
  return [bus = std::move(bus), pin_id](double total, double done, double, double) {
    // The totals arrive as doubles and are saturated, so a size past 32 bits stays at the limit.
    bus.publish(event_loop::Event{event_loop::Event::MasterFetchProgress{
        pin_id, tuvel_base::saturate_cast<std::int32_t>(total),
        tuvel_base::saturate_cast<std::int32_t>(done)}});
    return true;
  };
}

std::expected<bool, error::Error> download_image_file(std::string_view url,
                                                      const std::filesystem::path& destination,
                                                      Placement placement,
                                                      http_client::RequestOption options) {
  LOG_DEBUG("Download image file: {} => {}", url, tuvel_base::debug_quoted(destination.string()));
  auto request = tuvel_nuvolk::http::Request::make("GET", url);
  if (!request) return std::unexpected(error::Error(http_client::Error::http(request.error())));
  // Replacing downloads go to the masters' dated folders, where a transfer killed earlier may
  // have left its temporary file; new files go to export folders, which may hold thousands: the
  // export clears those once for all its files.
  auto pending = util::PendingFile::create(destination, placement == Placement::Replace);
  if (!pending) return std::unexpected(std::move(pending.error()));
  SigningWriter writer(pending->fd());
  // With fail_on_error a status of 400 or more ends as a transport error here; the other statuses
  // outside 2xx are left to accept_picture.
  auto response =
      http_client::execute_request(std::move(*request), writer, options.fail_on_error(true));
  if (!response) return std::unexpected(error::Error(std::move(response.error())));
  if (auto accepted = accept_picture(response->status, writer.head()); !accepted) {
    return std::unexpected(std::move(accepted.error()));
  }
  // Only this path can give false, when the destination is already taken.
  if (placement == Placement::New) return pending->commit_new(destination);
  if (auto r = pending->commit(); !r) return std::unexpected(std::move(r.error()));
  return true;
}

}  // namespace tuvel_library::media
