// The pin, tag and vboard edits of the library, on the edit pattern of the board edits: one
// database operation, then the change-log job.

#include "base/log.h"
#include "library/facade/tags.h"
#include "library/library.h"
#include "library/util/time.h"

namespace tuvel_library {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::library";

}  // namespace

Result<std::optional<models::Pin>> Library::move_pin(std::int64_t pin_id, std::int64_t board_id) {
  LOG_INFO("Moving pin: {}, board_id: {}", pin_id, board_id);
  auto pin = db().get_pin(pin_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (!*pin || (*pin)->board_id == board_id) return std::nullopt;
  auto moved = db().update_pin_board(pin_id, board_id);
  // Also after a failed move: part of it may have been recorded.
  schedule_logs_job();
  return moved;
}

Result<std::optional<models::Pin>> Library::delete_pin(std::int64_t pin_id) {
  LOG_INFO("Deleting pin: {}", pin_id);
  auto pin = db().delete_pin(pin_id);
  if (pin && *pin) schedule_logs_job();
  return pin;
}

Result<std::uint64_t> Library::update_pin_tags(std::int64_t pin_id,
                                               std::span<const std::string> tags, bool append) {
  auto pin = db().get_pin(pin_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (!*pin) return 0;
  std::vector<std::string> names;
  if (append) names = (*pin)->get_tags();
  names.insert(names.end(), tags.begin(), tags.end());
  return logged(
      db().update_pin(pin_id, models::UpdatePinTags{join_tags(names), util::current_time()}));
}

Result<std::uint64_t> Library::update_pin_link(std::int64_t pin_id, std::string_view link) {
  return logged(
      db().update_pin(pin_id, models::UpdatePinLink{std::string(link), util::current_time()}));
}

Result<std::uint64_t> Library::update_pin_description(std::int64_t pin_id,
                                                      std::string_view description) {
  return logged(db().update_pin(
      pin_id, models::UpdatePinDescription{std::string(description), util::current_time()}));
}

Result<std::uint64_t> Library::add_to_vboard(std::int64_t pin_id, std::int64_t vboard_id) {
  LOG_INFO("Add pin: {} to vboard: {}", pin_id, vboard_id);
  return logged(db().insert_vboard_pin(pin_id, vboard_id));
}

Result<std::uint64_t> Library::remove_from_vboard(std::int64_t pin_id, std::int64_t vboard_id) {
  LOG_INFO("Remove pin: {} from vboard: {}", pin_id, vboard_id);
  return logged(db().delete_vboard_pin(pin_id, vboard_id));
}

Result<std::optional<models::VBoard>> Library::empty_vboard(std::int64_t vboard_id) {
  LOG_INFO("Empty vboard: {}", vboard_id);
  auto vboard = db().empty_vboard(vboard_id);
  if (vboard) schedule_logs_job();
  return vboard;
}

Result<std::optional<models::VBoard>> Library::delete_vboard(std::int64_t vboard_id) {
  LOG_INFO("Deleting vboard: {}", vboard_id);
  auto vboard = db().delete_vboard(vboard_id);
  if (vboard) schedule_logs_job();
  return vboard;
}

}  // namespace tuvel_library
