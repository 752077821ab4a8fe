// Board positions, pin counts, covers and the privacy of a board's pins, on a real database file.

#include <gtest/gtest.h>

#include <string>

#include "library/store/pin_rows.h"

namespace tuvel_library::testing {
namespace {

class PinsBookkeeping : public PinsDb {
 protected:
  // Board 1 with pins 10, 20, 30, 40 and 50, whose service ids are 910 ... 950.
  void five_pins() {
    add_board(1);
    for (std::int64_t id : {10, 20, 30, 40, 50}) {
      models::Pin pin = make_pin(id, 1);
      pin.remote_id = 900 + id;
      add(pin);
    }
  }
  std::string covers(std::int64_t board_id, std::optional<std::int64_t> cover_pin) {
    auto text = db().with_conn([&](store::Connection& c) {
      return store::Database::get_board_covers_with_conn(c, board_id, cover_pin);
    });
    return text ? *text : "error: " + text.error().text();
  }
};

TEST_F(PinsBookkeeping, CoversText) {
  add_board(2);
  EXPECT_EQ(covers(2, std::nullopt), "");
  EXPECT_EQ(covers(99, std::nullopt), "");
  five_pins();
  EXPECT_EQ(covers(1, 20), "20,50,40,30");
  EXPECT_EQ(covers(1, 5), "5,50,40,30,20");
  EXPECT_EQ(covers(1, std::nullopt), "50,40,30,20");
  exec("UPDATE boards SET cover_id = 920 WHERE id = 1");
  EXPECT_EQ(covers(1, std::nullopt), "20,50,40,30");
  exec("UPDATE boards SET cover_id = 777 WHERE id = 1");  // no pin carries it
  EXPECT_EQ(covers(1, std::nullopt), "50,40,30,20");
}

TEST_F(PinsBookkeeping, SetCover) {
  five_pins();
  add_board(2);
  models::Pin elsewhere = make_pin(60, 2);
  elsewhere.remote_id = 960;
  add(elsewhere);
  add(make_pin(70, 1));  // local only: no service id

  auto set = db().set_board_cover(1, 20);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(*set, 1);
  EXPECT_EQ(rows("SELECT cover_id, covers, updated_at != '2019-01-01 14:00:00' FROM boards WHERE "
                 "id = 1"),
            (Rows{{"920", "20,70,50,40,30", "1"}}));

  exec("UPDATE boards SET updated_at = '2019-01-01 14:00:00'");
  EXPECT_EQ(db().set_board_cover(1, 60).value(), std::nullopt);
  EXPECT_EQ(db().set_board_cover(1, 70).value(), std::nullopt);
  EXPECT_EQ(db().set_board_cover(99, 20).value(), std::nullopt);
  EXPECT_EQ(rows("SELECT cover_id, covers, updated_at FROM boards WHERE id = 1"),
            (Rows{{"920", "20,70,50,40,30", "2019-01-01 14:00:00"}}));

  // A pin that is gone clears the cover, and the covers are those of a board without one: pin
  // 20, which still carries the old cover's service id, no longer comes first.
  EXPECT_EQ(db().set_board_cover(1, 12345).value(), 1);
  EXPECT_EQ(rows("SELECT cover_id, covers FROM boards WHERE id = 1"),
            (Rows{{"NULL", "70,50,40,30"}}));
}

TEST_F(PinsBookkeeping, CountsAndCovers) {
  add_board(2);
  exec("UPDATE boards SET pin_count = 9, covers = 'x'");
  ASSERT_TRUE(db().update_board_pin_count(2));
  ASSERT_TRUE(db().update_board_covers(2));
  EXPECT_EQ(rows("SELECT pin_count, covers, updated_at FROM boards"),
            (Rows{{"0", "", "2019-01-01 14:00:00"}}));
  five_pins();
  ASSERT_TRUE(db().update_board_pin_count(1));
  ASSERT_TRUE(db().update_board_covers(1));
  EXPECT_EQ(rows("SELECT pin_count, covers, updated_at FROM boards WHERE id = 1"),
            (Rows{{"5", "50,40,30,20", "2019-01-01 14:00:00"}}));
  EXPECT_TRUE(db().update_board_pin_count(99));
}

TEST_F(PinsBookkeeping, Positions) {
  add_board(1);
  exec("UPDATE boards SET collection_id = 4, collection_seq = 2, seq = 1");
  ASSERT_TRUE(db().update_board_position(1, std::nullopt, 7));
  EXPECT_EQ(rows("SELECT collection_id, collection_seq, seq, updated_at != '2019-01-01 14:00:00' "
                 "FROM boards"),
            (Rows{{"4", "2", "7", "1"}}));
  ASSERT_TRUE(db().update_board_position(1, 8, 3));
  EXPECT_EQ(rows("SELECT collection_id, collection_seq, seq FROM boards"), (Rows{{"8", "3", "7"}}));

  exec(
      "INSERT INTO collections (id, title, title_pinyin, description, seq, updated_at) VALUES "
      "(8, 'c', 'c ', '', 1, '2019-01-01 14:00:00')");
  ASSERT_TRUE(db().update_collection_order(8, 5));
  EXPECT_EQ(rows("SELECT seq, updated_at != '2019-01-01 14:00:00' FROM collections"),
            (Rows{{"5", "1"}}));
  EXPECT_TRUE(db().update_collection_order(99, 5));
}

TEST_F(PinsBookkeeping, BoardPrivacyOntoPins) {
  five_pins();
  add(make_pin(60, 2));
  auto n = db().update_board_pins_privacy(1, models::Board::kPrivate);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
  // The board's private 3 is the pins' private 1.
  EXPECT_EQ(rows("SELECT DISTINCT is_private FROM pins WHERE board_id = 1"), (Rows{{"1"}}));
  EXPECT_EQ(pin_column(60, "is_private"), "0");
  EXPECT_EQ(*db().update_board_pins_privacy(1, models::Board::kPublic), 5u);
  EXPECT_EQ(value("SELECT SUM(is_private) FROM pins"), "0");
}

// Pins mark privacy with 1, boards with 3: a board's value is carried over as the pins' 1 or 0,
// so that a private board's pins read as private (a 3 on a pin would read as public) and a board
// holding 1, which counts as public, makes its pins public.
TEST_F(PinsBookkeeping, BoardPrivacyValuesAsThePinsRead) {
  struct Case {
    std::int16_t board;
    const char* pins;
  };
  const Case cases[] = {{3, "1"}, {1, "0"}, {0, "0"}};
  five_pins();
  add(make_pin(60, std::nullopt));
  for (const auto& c : cases) {
    ASSERT_TRUE(db().update_board_pins_privacy(1, c.board));
    EXPECT_EQ(rows("SELECT DISTINCT is_private FROM pins WHERE board_id = 1"), (Rows{{c.pins}}))
        << "board privacy " << c.board;
    // A pin moved onto a board of that privacy.
    add_board(100 + c.board, std::nullopt, c.board);
    ASSERT_TRUE(db().update_pin_board(60, 100 + c.board));
    EXPECT_EQ(pin_column(60, "is_private"), c.pins) << "moved onto privacy " << c.board;
  }
}

}  // namespace
}  // namespace tuvel_library::testing
