/*
 * Fetches the account record with the client and compares it whole with the stored credential; a
 * differing one leaves only as an event, as nothing is stored here.
 */
#include "library/dispatch/sync/sync_auth.h"

#include <string_view>

#include "base/log.h"

namespace tuvel_library::jobs::sync_auth {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::sync_auth";

}  // namespace

JobResult sync_auth(Context& context) {
  const JobResult done = JobOutcome{JobOutcome::Done{}};
  const auto stored = context.auth().get_credential();
  // Without a stored credential there is nothing to compare, so no request goes out.
  if (!stored) return done;
  LOG_INFO("Syncing auth...");
  auto fresh = context.client().get_auth();
  if (!fresh) {
    LOG_ERROR("Failed to get auth: {}", fresh.error().text());
    return done;
  }
  // An answer without a record is not taken as a change: no event is published.
  if (!*fresh) {
    LOG_WARN("Get auth return None");
    return done;
  }
  if (**fresh == *stored) {
    LOG_INFO("Auth is update to date.");
    return done;
  }
  context.event_bus().publish(event_loop::Event{event_loop::Event::SyncAuth{std::move(**fresh)}});
  return done;
}

}  // namespace tuvel_library::jobs::sync_auth
