/*
 * Checks the board record on its own and then the board calls of the library database. The record
 * tests turn one sample board into JSON text and back; the sample exists twice, as JSON members
 * and as a filled struct, and the two must be changed together. The database tests write through
 * the public calls and read back through them or through plain SQL, so that a value is seen as it
 * is stored. Where a test watches statements or time stamps, it sets up its rows first and starts
 * watching afterwards, so the setup does not blur the result.
 */
#include "library/store/board.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "base/json/write.h"
#include "library/store/library_db.h"
#include "library/util/time.h"

namespace tuvel_library::store {
namespace {

namespace json = tuvel_base::json;
using models::Board;
using models::Timestamp;
using testing::Rows;

// The parse result is dereferenced directly, so the text has to be a well-formed literal such as
// "2019-05-03 14:25:01".
Timestamp at(const char* text) { return *models::datetime_text::parse(text); }

using Members = std::vector<std::pair<std::string, std::string>>;

// A board object as the change-log triggers write it.
const Members kBoardMembers = {{"id", "42"},
                               {"remote_id", "null"},
                               {"collection_id", "-1"},
                               {"title", "\"Cats\""},
                               {"title_pinyin", "\"Cats \""},
                               {"description", "null"},
                               {"category_id", "null"},
                               {"created_at", "\"2019-05-03 14:25:01\""},
                               {"updated_at", "\"2019-05-03 14:25:02\""},
                               {"used_at", "\"2019-05-03 14:25:03\""},
                               {"pin_count", "2"},
                               {"is_private", "3"},
                               {"is_local", "0"},
                               {"fetch_master", "1"},
                               {"cover_id", "7"},
                               {"covers", "\"1,2\""},
                               {"seq", "5"},
                               {"collection_seq", "6"}};

// Joins the members in the order given and copies each value as raw JSON, so a text value must
// bring its own quotes. For example {"id", "42"} and {"title", "\"Cats\""} give
// {"id":42,"title":"Cats"}. The comma test looks at the length: before the first member the text
// is just the opening brace, and an empty list gives {}.
std::string object_text(const Members& members) {
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  }
  return out + "}";
}

// The board object with one member replaced (or added), or taken out when `value` is empty.
std::string board_with(const std::string& key, const std::string& value) {
  // A replaced member keeps its place in the object, and a key that kBoardMembers lacks goes to
  // the end. Such a new key needs a non-empty value.
  Members members;
  bool found = false;
  for (const auto& m : kBoardMembers) {
    if (m.first != key) {
      members.push_back(m);
    } else if (!value.empty()) {
      members.emplace_back(key, value);
      found = true;
    } else {
      // Taking a member out also counts as found; without this the step after the loop would put
      // the key back with no value behind it.
      found = true;
    }
  }
  if (!found) members.emplace_back(key, value);
  return object_text(members);
}

// Sets just the fields that differ from a fresh Board. The rest, remote_id, description,
// category_id and is_local, must start as null and 0, because the parsed kBoardMembers is compared
// with this board as a whole.
Board sample_board() {
  Board b;
  b.id = 42;
  b.collection_id = -1;
  b.title = "Cats";
  b.title_pinyin = "Cats ";
  b.created_at = at("2019-05-03 14:25:01");
  b.updated_at = at("2019-05-03 14:25:02");
  b.used_at = at("2019-05-03 14:25:03");
  b.pin_count = 2;
  b.is_private = 3;
  b.fetch_master = 1;
  b.cover_id = 7;
  b.covers = "1,2";
  b.seq = 5;
  b.collection_seq = 6;
  return b;
}

TEST(BoardRecord, AnswersItsQuestions) {
  Board b;
  // Privacy is not a plain flag: 3 makes a board private, while 1 counts as public just like 0.
  for (auto [value, is_private_board] : {std::pair{3, true}, {0, false}, {1, false}}) {
    b.is_private = static_cast<std::int16_t>(value);
    EXPECT_EQ(models::is_private(b), is_private_board) << value;
  }
  // The cover list is split at commas and pieces that are not whole numbers are dropped, so
  // "12,x,,7" gives 12 and 7. Order and repeats are kept and signs are accepted. Blanks are not
  // trimmed, which is why " 5,6" loses its first entry.
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> covers = {
      {"", {}}, {"12,x,,7", {12, 7}}, {"7,7", {7, 7}}, {" 5,6", {6}}, {"-3,+4", {-3, 4}}};
  for (const auto& [text, ids] : covers) {
    b.covers = text;
    EXPECT_EQ(b.get_covers(), ids) << text;
  }
  b.covers = "12,x,,7";
  EXPECT_TRUE(b.is_cover(7));
  // The unreadable pieces "x" and "" must not turn into a cover with id 0.
  EXPECT_FALSE(b.is_cover(0));
  b.covers = "";
  EXPECT_FALSE(b.is_cover(0));
}

TEST(BoardRecord, WritesEveryFieldUnderItsOwnName) {
  Board b = sample_board();
  // Clearing cover_id shows that an absent value is written as null and not left out. remote_id,
  // description and category_id are null in the sample already.
  b.cover_id.reset();
  // The keys come out in alphabetical order, not in field order. The 64-bit id and collection_id
  // are written as quoted text while counters such as seq stay numbers, so the reader has to
  // accept both forms.
  EXPECT_EQ(json::to_text(b.to_json()),
            R"({"category_id":null,"collection_id":"-1","collection_seq":6,"cover_id":null,)"
            R"("covers":"1,2","created_at":"2019-05-03 14:25:01","description":null,)"
            R"("fetch_master":1,"id":"42","is_local":0,"is_private":3,"pin_count":2,)"
            R"("remote_id":null,"seq":5,"title":"Cats","title_pinyin":"Cats ",)"
            R"("updated_at":"2019-05-03 14:25:02","used_at":"2019-05-03 14:25:03"})");
  // What the writer gives, the reader takes back.
  EXPECT_EQ(Board::from_json_text(json::to_text(b.to_json())).value(), b);
}

TEST(BoardRecord, ReadsTheChangeLogFormAndRefusesWhatItMustNot) {
  EXPECT_EQ(Board::from_json_text(object_text(kBoardMembers)).value(), sample_board());
  EXPECT_EQ(Board::from_json_text(board_with("id", "\"42\"")).value().id, 42);
  // A boolean is tolerated for id and reads as 0, whereas the refused list below shows that
  // is_local does not accept one.
  EXPECT_EQ(Board::from_json_text(board_with("id", "true")).value().id, 0);
  EXPECT_EQ(Board::from_json_text(board_with("remote_id", "\"9\"")).value().remote_id, 9);
  EXPECT_EQ(Board::from_json_text(board_with("is_local", "1")).value().is_local, 1);
  // An unknown member is skipped together with everything nested in it, and the known members
  // after or before it are unaffected.
  EXPECT_EQ(Board::from_json_text(board_with("extra", R"({"a":[1,{"b":2}]})")).value(),
            sample_board());
  // description may be missing and then reads as null. remote_id is nullable too, yet its key must
  // be present, as the refused list shows.
  const Board no_texts = Board::from_json_text(board_with("description", "")).value();
  EXPECT_EQ(no_texts.description, std::nullopt);

  // A missing used_at is filled with the time of reading. The exact value cannot be known, so it
  // is held between one clock reading taken before the call and one taken after it.
  const Timestamp before = util::current_time();
  const Board no_used_at = Board::from_json_text(board_with("used_at", "")).value();
  EXPECT_GE(no_used_at.used_at, before);
  EXPECT_LE(no_used_at.used_at, util::current_time());

  // Each entry pairs a text with the exact message expected. 40000 is above 32767, the largest
  // 16-bit value. The insertion at position 1 puts a second title right behind the opening brace,
  // so the original one becomes the duplicate. The array of eight values ends at created_at and
  // lacks updated_at.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {board_with("id", "\"4x2\""), "invalid digit found in string"},
      {board_with("remote_id", ""), "missing field `remote_id`"},
      {board_with("pin_count", ""), "missing field `pin_count`"},
      {board_with("is_local", "true"), "invalid type: boolean `true`, expected i16"},
      {board_with("pin_count", "2.5"), "invalid type: floating point `2.5`, expected i32"},
      {board_with("is_private", "40000"), "invalid value: integer `40000`, expected i16"},
      {board_with("title", "null"), "invalid type: null, expected a string"},
      {board_with("created_at", "\"2019-05-03T14:25:01\""), "input contains invalid characters"},
      {object_text(kBoardMembers).replace(1, 0, R"("title":"x",)"), "duplicate field `title`"},
      {"5", "invalid type: integer `5`, expected struct Board"},
      {R"([42,null,-1,"Cats","Cats ",null,null,"2019-05-03 14:25:01"])",
       "invalid length 8, expected struct Board with 18 elements"},
  };
  // The text is attached to both checks because the loop would otherwise not show which entry
  // failed. The assertion comes first, since error() may be asked for only when there is no value.
  for (const auto& [text, message] : refused) {
    auto r = Board::from_json_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
  // A complete object followed by a second value is refused as a syntax error; reading does not
  // stop quietly at the first closing brace.
  auto trailing = Board::from_json_text(object_text(kBoardMembers) + " {}");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind(), json::Error::Kind::Syntax);
}

TEST(BoardRecord, ReadsTheArrayForm) {
  // Values in the array form are matched by position, in the same order as kBoardMembers: id,
  // remote_id, collection_id and so on, up to collection_seq as the eighteenth.
  const std::string array =
      R"([42,null,-1,"Cats","Cats ",null,null,"2019-05-03 14:25:01","2019-05-03 14:25:02",)"
      R"("2019-05-03 14:25:03",2,3,0,1,7,"1,2",5,6])";
  EXPECT_EQ(Board::from_json_text(array).value(), sample_board());
  // The closing bracket is cut off and ",1]" is appended, which makes nineteen values. An array
  // that is too long gets a different message from one that is too short.
  auto longer = Board::from_json_text(array.substr(0, array.size() - 1) + ",1]");
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message(), "invalid length 19, expected 18 elements in sequence");
}

// Adds shorthand for the nine-argument create call and for comparing lists of boards by title.
class BoardAccess : public testing::LibraryDb {
 protected:
  // A helper that returns a value cannot use the ASSERT macros, so a failed insert is recorded
  // with EXPECT and an empty board is returned; the test goes on but is already marked as failed.
  Board create(std::string title, std::optional<std::int64_t> collection = std::nullopt,
               std::optional<std::int32_t> collection_seq = std::nullopt) {
    auto b = db().create_board(title, std::nullopt, 0, std::nullopt, collection, std::nullopt,
                               std::nullopt, collection_seq, std::nullopt);
    EXPECT_TRUE(b) << b.error().text();
    return b.value_or(Board{});
  }
  // Keeps the order of the boards, so comparing titles also checks the sorting of a query.
  static std::vector<std::string> titles(const std::vector<Board>& boards) {
    std::vector<std::string> out;
    for (const auto& b : boards) out.push_back(b.title);
    return out;
  }
};

TEST_F(BoardAccess, CreatesABoardWithTheDefaultsOfWhatIsNotGiven) {
  testing::StatementLog log(db());
  const Board b = create("看板");
  // The time stamps, pin_count, is_local and fetch_master are not named in the insert, so their
  // values come from the database side and show up in the returned board.
  EXPECT_EQ(log.statements().front(),
            "INSERT INTO `boards` (`id`, `remote_id`, `title`, `title_pinyin`, `description`, "
            "`category_id`, `collection_id`, `cover_id`, `covers`, `seq`, `is_private`, "
            "`collection_seq`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  EXPECT_GT(b.id, 0);
  // The search form is the title, a blank and then the syllables of its Chinese characters.
  EXPECT_EQ(b.title_pinyin, "看板 kan ban");
  EXPECT_EQ(b.collection_id, -1);
  EXPECT_EQ(b.covers, "");
  EXPECT_EQ(b.seq, 0);
  EXPECT_EQ(b.collection_seq, 0);
  EXPECT_EQ(b.remote_id, std::nullopt);
  EXPECT_EQ(b.description, std::nullopt);
  EXPECT_EQ(b.category_id, std::nullopt);
  EXPECT_EQ(b.cover_id, std::nullopt);
  EXPECT_EQ(b.pin_count, 0);
  EXPECT_EQ(b.is_local, 0);
  EXPECT_EQ(b.fetch_master, 0);
  // A new board carries one and the same moment in its three time stamps.
  EXPECT_EQ(b.created_at, b.updated_at);
  EXPECT_EQ(b.created_at, b.used_at);
  EXPECT_EQ(db().get_board(b.id).value(), b);

  // The values all differ, so two arguments passed on in the wrong order would show. After the
  // title come description, privacy, category, collection, remote id, seq, collection_seq and
  // cover.
  auto full = db().create_board("Dogs", "about dogs", 3, "c1", 5, 77, 8, 9, 123);
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->description, "about dogs");
  EXPECT_EQ(full->category_id, "c1");
  EXPECT_EQ(full->collection_id, 5);
  EXPECT_EQ(full->remote_id, 77);
  EXPECT_EQ(full->seq, 8);
  EXPECT_EQ(full->collection_seq, 9);
  EXPECT_EQ(full->cover_id, 123);
  EXPECT_EQ(full->is_private, 3);
  EXPECT_EQ(db().get_board_by_remote_id(77).value(), full);
  // An unknown remote id is a successful read holding no board, not an error.
  EXPECT_EQ(db().get_board_by_remote_id(78).value(), std::nullopt);

  // The service id is unique among boards.
  auto again = db().create_board("Birds", std::nullopt, 0, std::nullopt, std::nullopt, 77,
                                 std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), error::Kind::Database);
  // The two boards made above are still there, and the refused insert added no third.
  EXPECT_EQ(value("SELECT COUNT(*) FROM boards"), "2");
}

TEST_F(BoardAccess, ListsBoardsByCollectionAndByIds) {
  // The boards are made in the order 1, 3, 2 of their collection_seq. The expected c, b, a is
  // therefore descending collection_seq and cannot come from the order of creation.
  const Board a = create("a", 1, 1);
  create("c", 1, 3);
  create("b", 1, 2);
  const Board other = create("other", 2, 9);
  const Board none = create("none");
  EXPECT_EQ(titles(db().get_collection_boards(1).value()),
            (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(titles(db().get_uncategorized_boards().value()), std::vector<std::string>{"none"});
  EXPECT_EQ(db().get_boards().value().size(), 5u);

  EXPECT_EQ(db().get_boards_by_ids({}).value().size(), 0u);
  // The lookup works like a set: a repeated id yields its board once, and the unknown 999 is
  // passed over without an error.
  const std::vector<std::int64_t> repeated = {a.id, a.id, 999};
  EXPECT_EQ(titles(db().get_boards_by_ids(repeated).value()), std::vector<std::string>{"a"});
  // Past the variable limit the list is read in parts.
  std::vector<std::int64_t> many(1500);
  // The numbers 1 to 1500 are filler that must match no board. The expected count of two thus
  // relies on created boards having ids outside that range.
  std::iota(many.begin(), many.end(), 1);
  // One real id stands at index 1200 and the other at index 10, far enough apart to fall into
  // different parts. Reading just the first part would find one board instead of two.
  many[1200] = other.id;
  many[10] = none.id;
  auto found = db().get_boards_by_ids(many);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->size(), 2u);
}

TEST_F(BoardAccess, ReadsTheHighestOrderNumbers) {
  // With no boards the maximum is absent, which callers can tell apart from a real 0.
  EXPECT_EQ(db().get_max_board_seq().value(), std::nullopt);
  EXPECT_EQ(db().get_max_board_collection_seq(std::nullopt).value(), std::nullopt);
  ASSERT_TRUE(
      db().create_board("a", std::nullopt, 0, std::nullopt, 4, std::nullopt, 7, 30, std::nullopt));
  ASSERT_TRUE(db().create_board("b", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, 3,
                                5, std::nullopt));
  EXPECT_EQ(db().get_max_board_seq().value(), 7);
  EXPECT_EQ(db().get_max_board_collection_seq(4).value(), 30);
  // No collection given means the boards that are in none, not the whole table: the answer is 5
  // from board b, although board a has 30 in collection 4.
  EXPECT_EQ(db().get_max_board_collection_seq(std::nullopt).value(), 5);
  EXPECT_EQ(db().get_max_board_collection_seq(8).value(), std::nullopt);
}

TEST_F(BoardAccess, UpdatesTheColumnsOfEachChangeset) {
  auto made =
      db().create_board("Cats", "d", 0, "c", std::nullopt, std::nullopt, 4, std::nullopt, 5);
  ASSERT_TRUE(made);
  const std::int64_t id = made->id;
  // An old stamp is put in by hand so that the checks below can tell whether an update touched
  // updated_at.
  exec("UPDATE boards SET updated_at = '2000-01-01 00:00:00'");
  const Timestamp old = at("2000-01-01 00:00:00");

  // These two changesets carry no time, so updated_at must still hold the old stamp afterwards.
  EXPECT_EQ(db().update_board(id, models::UpdateBoard{77}).value(), 1u);
  EXPECT_EQ(db().update_board(id, models::UpdateBoardFetchMaster{1}).value(), 1u);
  Board b = *db().get_board(id).value();
  EXPECT_EQ(b.remote_id, 77);
  EXPECT_EQ(b.fetch_master, 1);
  EXPECT_EQ(b.updated_at, old);

  // A changeset with nothing set is refused while the statement is built; it does not count as an
  // update of zero rows.
  auto empty = db().update_board(id, models::UpdateBoard{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(),
            "Database error: There are no changes to save. This query cannot be built");

  // The next three changesets bring their own updated_at, which makes the stored time exact.
  // localize_board takes no time and runs last, so finding t afterwards also shows that it leaves
  // the column alone.
  const Timestamp t = at("2021-02-03 04:05:06");
  EXPECT_EQ(db().update_board(id, models::UpdateBoardPrivacy{3, t}).value(), 1u);
  EXPECT_EQ(db().update_board(id, models::UpdateBoardDescription{"new", t}).value(), 1u);
  EXPECT_EQ(db().update_board(id, models::UpdateBoardTitle{"Dogs", "Dogs ", t}).value(), 1u);
  EXPECT_EQ(db().localize_board(id, true).value(), 1u);
  b = *db().get_board(id).value();
  EXPECT_EQ(b.is_private, 3);
  EXPECT_EQ(b.description, "new");
  EXPECT_EQ(b.title, "Dogs");
  EXPECT_EQ(b.is_local, 1);
  EXPECT_EQ(b.updated_at, t);

  // Every assignment is written: what is not given is cleared.
  EXPECT_EQ(
      db().update_board_basic(id, "看板", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt)
          .value(),
      1u);
  b = *db().get_board(id).value();
  EXPECT_EQ(b.title_pinyin, "看板 kan ban");
  EXPECT_EQ(b.description, std::nullopt);
  EXPECT_EQ(b.category_id, std::nullopt);
  EXPECT_EQ(b.cover_id, std::nullopt);
  // seq drops from 4 to 0, while the nullable columns above it become null.
  EXPECT_EQ(b.seq, 0);
  // The basic update does not assign remote_id, so the 77 from the first changeset survives, and
  // it stamps updated_at with a time of its own that is later than t.
  EXPECT_EQ(b.remote_id, 77);
  EXPECT_GT(b.updated_at, t);

  // This test makes a single board, so id + 1 matches no row; that is reported as a count of 0 and
  // not as an error.
  EXPECT_EQ(db().update_board(id + 1, models::UpdateBoardFetchMaster{1}).value(), 0u);
  EXPECT_EQ(db().localize_board(id + 1, false).value(), 0u);
}

TEST_F(BoardAccess, DeletesABoardKeepingItsPins) {
  const Board board = create("a");
  const Board other = create("b");
  // Pins 1 to 3 are on the board to be deleted. Pins 4, 5 and 6, on another board, on -1 and on
  // none, are there to show that the release does not reach further.
  for (std::int64_t pin : {1, 2, 3}) add_pin(pin, board.id);
  add_pin(4, other.id);
  add_pin(5, -1);
  add_pin(6, std::nullopt);
  exec("UPDATE pins SET updated_at = '2000-01-01 00:00:00'");

  testing::StatementLog log(db());
  auto deleted = db().delete_board(board.id, true);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(*deleted, board);
  // The board is read before it is deleted because the call returns it. The read, the delete and
  // the release of the pins share one transaction, and BEGIN IMMEDIATE takes the write lock before
  // the read.
  EXPECT_EQ(log.statements(),
            (std::vector<std::string>{
                "BEGIN IMMEDIATE",
                "SELECT " + std::string("`boards`.`id`, `boards`.`remote_id`, ") +
                    "`boards`.`collection_id`, `boards`.`title`, `boards`.`title_pinyin`, "
                    "`boards`.`description`, `boards`.`category_id`, `boards`.`created_at`, "
                    "`boards`.`updated_at`, `boards`.`used_at`, `boards`.`pin_count`, "
                    "`boards`.`is_private`, `boards`.`is_local`, `boards`.`fetch_master`, "
                    "`boards`.`cover_id`, `boards`.`covers`, `boards`.`seq`, "
                    "`boards`.`collection_seq` FROM `boards` WHERE `boards`.`id` = ? LIMIT ?",
                "DELETE FROM `boards` WHERE `boards`.`id` = ?",
                "UPDATE `pins` SET `board_id` = ?, `updated_at` = ? WHERE `pins`.`board_id` = ?",
                "COMMIT"}));
  EXPECT_EQ(db().get_board(board.id).value(), std::nullopt);
  const Rows pins = rows("SELECT id, board_id, updated_at FROM pins ORDER BY id");
  ASSERT_EQ(pins.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pins[i][1], "NULL");
    // One UPDATE with one bound time releases the three pins, so their stamps are equal.
    EXPECT_EQ(pins[i][2], pins[0][2]);
    EXPECT_NE(pins[i][2], "2000-01-01 00:00:00");
  }
  EXPECT_EQ(pins[3],
            (std::vector<std::string>{"4", std::to_string(other.id), "2000-01-01 00:00:00"}));
  // Pin 5 keeps its -1: released pins get NULL, and rows that held -1 before are not rewritten.
  EXPECT_EQ(pins[4], (std::vector<std::string>{"5", "-1", "2000-01-01 00:00:00"}));
  EXPECT_EQ(pins[5], (std::vector<std::string>{"6", "NULL", "2000-01-01 00:00:00"}));
}

TEST_F(BoardAccess, DeletesABoardWithItsPinsAndTheirMemberships) {
  const Board board = create("a");
  add_pin(1, board.id);
  add_pin(2, std::nullopt);
  exec("INSERT INTO vboards (id, title, title_pinyin) VALUES (9, 'v', 'v ')");
  // Both pins join both vboards, so every vboard starts with two memberships. Just vboard 9 is
  // inserted here; vboard 0 is already in the fixture's database.
  for (std::int64_t vboard : {0, 9}) {
    ASSERT_EQ(db().insert_vboard_pin(1, vboard).value(), 1u);
    ASSERT_EQ(db().insert_vboard_pin(2, vboard).value(), 1u);
  }

  auto deleted = db().delete_board(board.id, false);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(deleted->value().id, board.id);
  EXPECT_EQ(rows("SELECT id FROM pins"), (Rows{{"2"}}));
  // Pin 1 takes its memberships with it and pin 2 keeps both of its own. Ordering by board_id
  // fixes the row order, since both rows have the same id.
  EXPECT_EQ(rows("SELECT id, board_id FROM vboard_pins ORDER BY board_id"),
            (Rows{{"2", "0"}, {"2", "9"}}));
  // Both counts have to follow the deleted memberships down to 1.
  EXPECT_EQ(rows("SELECT pin_count FROM vboards ORDER BY id"), (Rows{{"1"}, {"1"}}));

  // Deleting a board that is already gone succeeds and returns no board.
  EXPECT_EQ(db().delete_board(board.id, false).value(), std::nullopt);
}

TEST_F(BoardAccess, AFailingPinStatementLeavesTheBoardAndItsPins) {
  const Board board = create("a");
  add_pin(1, board.id);
  // Keeping the pins updates them and dropping them deletes them, so one trigger for each makes
  // both ways fail.
  exec(
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON pins BEGIN SELECT RAISE(ABORT, 'no'); END;"
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON pins BEGIN SELECT RAISE(ABORT, 'no'); END;");
  // The second round works on the same board and pin, so it depends on the first one having been
  // undone completely.
  for (bool keep_pins : {true, false}) {
    auto r = db().delete_board(board.id, keep_pins);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::Kind::Database);
    EXPECT_EQ(db().get_board(board.id).value(), board);
    EXPECT_EQ(rows("SELECT id, board_id FROM pins"), (Rows{{"1", std::to_string(board.id)}}));
  }
  // The connection is usable again afterwards.
  EXPECT_TRUE(db().get_boards());
}

}  // namespace
}  // namespace tuvel_library::store
