#pragma once

// What the thumbnail and palette jobs use of their process: the configuration (database, hosts,
// masters folder), the thumbnail store, image downloads and the scheduling of follow-up jobs.
// Dispatch builds it from the job's context (context_env.h); tests build their own.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/config/config.h"
#include "library/error/error.h"
#include "library/jobs/run.h"
#include "library/media/thumbs/thumb_store.h"

namespace tuvel_library::jobs {

// An image fetched into memory: the reply's content type, when it named one, and the body.
struct DownloadedImage {
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> data;
};

// (url, with_accept) → the image, or the download's error (kind Http).
using ImageDownload =
    std::function<std::expected<DownloadedImage, error::Error>(const std::string&, bool)>;

// Schedules a follow-up job when the running task allows follow-ups, unless a stored task of the
// same job that has not failed stands for it; a failure to store it is returned.
using ScheduleFollowUp = std::function<std::expected<void, error::Error>(const Run&)>;

struct MediaEnv {
  config::Config config;
  thumbs::ThumbStore thumbs;
  ImageDownload download;
  ScheduleFollowUp schedule;

  const store::Database& db() const { return config.database(); }
};

// An optional id as log lines show it: "Some(12)" or "None".
std::string optional_id(const std::optional<std::int64_t>& id);

}  // namespace tuvel_library::jobs
