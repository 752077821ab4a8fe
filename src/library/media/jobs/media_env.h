#pragma once

// What the thumbnail and palette jobs use of their process: the configuration (database, hosts,
// masters folder), the thumbnail store, image downloads and the scheduling of follow-up jobs.
// The job context will hand these over; until it exists, callers build this directly.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/config/config.h"
#include "library/media/thumbs/thumb_store.h"
#include "library/store/error.h"

namespace tuvel_library::jobs {

// An image fetched into memory: the reply's content type, when it named one, and the body.
struct DownloadedImage {
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> data;
};

// (url, with_accept) → the image, or the download's error (kind Http).
using ImageDownload =
    std::function<std::expected<DownloadedImage, error::Error>(const std::string&, bool)>;

// A follow-up job of one pin: its kind ("extract_color_palette") and run priority.
struct FollowUp {
  std::string kind;
  std::int64_t pin_id = 0;
  std::int32_t priority = 0;
};

// Schedules the follow-up when the running task allows follow-ups; a failure to store it is
// returned.
using ScheduleFollowUp = std::function<std::expected<void, error::Error>(const FollowUp&)>;

struct MediaEnv {
  config::Config config;
  thumbs::ThumbStore thumbs;
  ImageDownload download;
  ScheduleFollowUp schedule;

  const store::Database& db() const { return config.database(); }
};

// An optional id as log lines show it: "Some(12)" or "None".
std::string optional_id(const std::optional<std::int64_t>& id);

// The download that stands in until the HTTP transport exists: it logs what is missing and
// fails with an Http error.
std::expected<DownloadedImage, error::Error> download_without_transport(const std::string& url,
                                                                        bool with_accept);

}  // namespace tuvel_library::jobs
