/*
 * Adapts the media jobs to job dispatch: each entry point builds a fresh environment from the
 * context, hands it to the job's own code and passes the result back. Downloads and follow-up
 * scheduling reach that code as callables, so a failure in either comes back as an error value.
 */
#include "library/dispatch/media/context_env.h"

#include "library/error/http_error.h"
#include "library/media/jobs/delete_thumb.h"
#include "library/media/jobs/extract_color_palette.h"
#include "library/media/jobs/fetch_thumbnail.h"
#include "library/media/jobs/make_thumbnail.h"
#include "nuvolk/http_client/download.h"

namespace tuvel_library::jobs::media {

namespace {

std::expected<DownloadedImage, error::Error> download(const std::string& url, bool with_accept) {
  auto image = tuvel_nuvolk::http_client::download_image(url, with_accept);
  if (!image) return std::unexpected(error::Error(std::move(image.error())));
  return DownloadedImage{std::move(image->content_type),
                         std::vector<std::uint8_t>(image->bytes.begin(), image->bytes.end())};
}

// Success becomes Done and an error passes through unchanged, so these jobs never report Deferred
// or Suspended from here.
JobResult done_or_error(std::expected<void, error::Error> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace

// The follow-up callable holds the context by reference, so the returned environment must not
// outlive it.
MediaEnv media_env(const Context& context) {
  return MediaEnv{context.config(), context.thumb_store(), &download,
                  [&context](const Run& run) -> std::expected<void, error::Error> {
                    // A job runs again when its process died before its task was ended: a
                    // stored task of the same follow-up that has not failed stands for it.
                    if (auto id = context.maybe_schedule(run); !id) {
                      return std::unexpected(std::move(id.error()));
                    }
                    // The id is dropped: the caller learns only that scheduling did not fail.
                    return {};
                  }};
}

JobResult make_thumbnail(Context& context, std::int64_t pin_id) {
  // Before `::` lookup ignores functions, so this names the namespace, not the enclosing function.
  return done_or_error(make_thumbnail::make_thumbnail(media_env(context), pin_id));
}

JobResult extract_color_palette(Context& context, std::int64_t pin_id) {
  return done_or_error(extract_color_palette::extract_color_palette(media_env(context), pin_id));
}

JobResult delete_thumb(Context& context, std::int64_t pin_id) {
  return done_or_error(delete_thumb::delete_thumb(media_env(context), pin_id));
}

// Returns the bare result instead of a job outcome, leaving the caller to decide what a failure
// means.
std::expected<void, error::Error> download_thumbnail(Context& context, const models::Pin& pin) {
  return fetch_thumbnail::download_thumbnail(media_env(context), pin);
}

}  // namespace tuvel_library::jobs::media
