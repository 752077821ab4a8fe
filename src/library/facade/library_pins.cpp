// The pin, tag and vboard edits of the library, on the edit pattern of the board edits: one
// database operation, then the change-log job.

#include <sqlite3.h>

#include "base/log.h"
#include "library/error/sql_error.h"
#include "library/facade/tags.h"
#include "library/library.h"
#include "library/store/pin_edits.h"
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

namespace {

using PinAnswers = std::vector<Result<std::optional<models::Pin>>>;

// A write the disk refused (full, or failing): the transaction cannot be written, so trying the
// other pins only meets the same refusal, each after a costly attempt to write out its pages.
bool disk_refused(const error::Error& e) {
  const auto* sql = e.cause<store::SqlError>();
  return sql != nullptr &&
         (sql->primary_code() == SQLITE_FULL || sql->primary_code() == SQLITE_IOERR);
}

// `edit` (connection, id) for each id in one transaction, each in a savepoint of its own so that
// a failing pin leaves the others' edits standing. `edit` sets its flag when the single edit
// would have queued the change-log job; the job is queued that often, once the lot is written.
// `failed` runs after each pin whose edit failed and was rolled back.
template <class Edit, class Failed = void (*)()>
PinAnswers edit_each(
    const store::Database& db, std::span<const std::int64_t> ids, Edit edit, std::size_t& logged,
    Failed failed = [] {}) {
  PinAnswers answers;
  answers.reserve(ids.size());
  auto written =
      db.immediate_transaction([&](store::Connection& c) -> std::expected<void, error::Error> {
        for (const std::int64_t id : ids) {
          bool log = false;
          answers.push_back(
              c.in_savepoint([&](store::Connection& c) -> Result<std::optional<models::Pin>> {
                return edit(c, id, log);
              }));
          if (log) ++logged;
          if (!answers.back()) failed();
          if (!answers.back() && disk_refused(answers.back().error())) {
            return std::unexpected(answers.back().error());
          }
        }
        return {};
      });
  if (!written) {
    answers.assign(ids.size(), std::unexpected(written.error()));
  }
  return answers;
}

}  // namespace

PinAnswers Library::move_pins(std::span<const std::int64_t> pin_ids, std::int64_t board_id) {
  std::size_t logged = 0;
  // The boards are read once for the step's moves, which all run in edit_each's one transaction.
  store::MovedBoards boards;
  PinAnswers answers = edit_each(
      db(), pin_ids,
      [&](store::Connection& c, std::int64_t pin_id,
          bool& log) -> Result<std::optional<models::Pin>> {
        LOG_INFO("Moving pin: {}, board_id: {}", pin_id, board_id);
        auto pin = store::Database::get_pin_with_conn(c, pin_id);
        if (!pin) return std::unexpected(std::move(pin.error()));
        if (!*pin || (*pin)->board_id == board_id) return std::nullopt;
        // Also after a failed move, as a single move does.
        log = true;
        return store::update_pin_board_with_conn(c, std::move(**pin), board_id, boards);
      },
      logged, [&] { boards.forget_newest(); });
  for (std::size_t i = 0; i < logged; ++i) schedule_logs_job();
  return answers;
}

PinAnswers Library::delete_pins(std::span<const std::int64_t> pin_ids) {
  std::size_t logged = 0;
  PinAnswers answers = edit_each(
      db(), pin_ids,
      [&](store::Connection& c, std::int64_t pin_id,
          bool& log) -> Result<std::optional<models::Pin>> {
        LOG_INFO("Deleting pin: {}", pin_id);
        auto pin = store::delete_pin_with_conn(c, pin_id);
        log = pin && *pin;
        return pin;
      },
      logged);
  for (std::size_t i = 0; i < logged; ++i) schedule_logs_job();
  return answers;
}

Result<void> Library::flush_edits() const { return db().flush_to_disk(); }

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
