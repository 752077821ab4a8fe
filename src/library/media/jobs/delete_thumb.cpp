/*
 * Removes a pin's two derived pictures from the thumbnail store and reports success whatever the
 * store answers.
 */
#include "library/media/jobs/delete_thumb.h"

namespace tuvel_library::jobs::delete_thumb {

std::expected<void, error::Error> delete_thumb(const MediaEnv& env, std::int64_t pin_id) {
  (void)env.thumbs.delete_thumb(pin_id);
  (void)env.thumbs.delete_cover(pin_id);
  return {};
}

}  // namespace tuvel_library::jobs::delete_thumb
