/*
 * Pins are built in memory with few fields set and stored through insert_pins, while boards go in
 * as plain SQL. The column readers then fetch single stored values as text, so a test can check a
 * row without the code that reads whole records.
 */
#pragma once

// Pins and boards for the pin access tests, written straight into a test library database.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/store/library_db.h"
#include "library/store/pin.h"

namespace tuvel_library::testing {

// A text that doesn't parse marks the test as failed, but a default time is returned so that the
// caller can go on.
inline models::Timestamp at(const std::string& text) {
  auto t = models::datetime_text::parse(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(models::Timestamp());
}

// Both times are equal at first, so a later change of updated_at can be seen. The file name
// follows from the id: pin 7 gets p7.jpg.
inline models::Pin make_pin(std::int64_t id, std::optional<std::int64_t> board_id,
                            const std::string& created_at = "2019-07-01 10:00:00") {
  models::Pin pin;
  pin.id = id;
  pin.board_id = board_id;
  pin.created_at = at(created_at);
  pin.updated_at = pin.created_at;
  pin.file_name = "p" + std::to_string(id) + ".jpg";
  pin.file_length = 1000;
  return pin;
}

inline std::vector<std::int64_t> ids_of(const std::vector<models::Pin>& pins) {
  std::vector<std::int64_t> out;
  for (const models::Pin& p : pins) out.push_back(p.id);
  return out;
}

class PinsDb : public LibraryDb {
 protected:
  void add(const models::Pin& pin) {
    // A failed assertion here leaves only this helper; the calling test runs on.
    auto r = db().insert_pins({pin});
    ASSERT_TRUE(r) << r.error().text();
  }
  // A board row with the given id; every other column at its default.
  void add_board(std::int64_t id, std::optional<std::int64_t> remote_id = std::nullopt,
                 std::int16_t is_private = 0, std::optional<std::int64_t> cover_id = std::nullopt) {
    // Absent optional ids are written as the word NULL, not as an empty text, which would break
    // the statement.
    exec(
        "INSERT INTO boards (id, remote_id, title, title_pinyin, covers, is_private, cover_id, "
        "used_at, updated_at) VALUES (" +
        std::to_string(id) + ", " + (remote_id ? std::to_string(*remote_id) : "NULL") +
        ", 'b', 'b ', '', " + std::to_string(is_private) + ", " +
        (cover_id ? std::to_string(*cover_id) : "NULL") +
        ", '2019-01-01 14:00:00', '2019-01-01 14:00:00')");
  }
  std::string board_column(std::int64_t id, const std::string& column) {
    // If no board has this id, the result is the text "(not one value)" from value, not an empty
    // string.
    return value("SELECT " + column + " FROM boards WHERE id = " + std::to_string(id));
  }
  std::string pin_column(std::int64_t id, const std::string& column) {
    return value("SELECT " + column + " FROM pins WHERE id = " + std::to_string(id));
  }
};

}  // namespace tuvel_library::testing
