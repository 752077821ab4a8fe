#include "library/media/jobs/media_env.h"

#include <type_traits>

#include "base/log.h"

namespace tuvel_library::jobs {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::media";

struct NoTransport {
  std::string text() const { return "no HTTP transport in this build: images cannot be downloaded"; }
  std::string debug() const { return "NoTransport"; }
};

}  // namespace

}  // namespace tuvel_library::jobs

template <>
struct tuvel_library::error::KindOf<tuvel_library::jobs::NoTransport>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::Http> {};

namespace tuvel_library::jobs {

std::string optional_id(const std::optional<std::int64_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}

std::expected<DownloadedImage, error::Error> download_without_transport(const std::string& url,
                                                                        bool) {
  LOG_ERROR("Cannot download {}: the HTTP transport is not built yet", url);
  return std::unexpected(error::Error(NoTransport{}));
}

}  // namespace tuvel_library::jobs
