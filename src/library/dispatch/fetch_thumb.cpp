/*
 * Guards a caller-supplied thumbnail download with a pin lookup, so the callback only gets a pin
 * that has a remote_id.
 */
#include "library/dispatch/fetch_thumb.h"

namespace tuvel_library::jobs {

JobResult fetch_thumb(JobContext& context, std::int64_t pin_id,
                      const std::function<void(const models::Pin&)>& download) {
  auto pin = context.db().get_pin(pin_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (*pin && (*pin)->remote_id) download(**pin);
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs
