// Pin access on a real database file: creation with its board's bookkeeping, bulk insert, reads,
// the column updates, moves between boards and deletion.

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "library/store/pin_import.h"
#include "library/store/pin_rows.h"

namespace tuvel_library::testing {
namespace {

using models::Pin;

// Runs pin calls against a database file from the fixture and then reads the tables back with
// plain SQL, so that what a call returns and what it stored are checked apart. Rows put in with
// add() get no board bookkeeping; a test that needs right counts or covers sets them by hand or
// calls the board updates first. Failures are provoked by taken ids or by triggers that abort, and
// the tables must then read as before. The batch calls are held against a copy of the same file,
// on which the single calls do the same work.
class PinsAccess : public PinsDb {};

// Gives a missing pin the id 0, which no stored pin here has, so a lost pin and a found one never
// compare as equal.
std::int64_t ids_of_pin(const std::optional<Pin>& pin) { return pin ? pin->id : 0; }

// Id 0 asks for a new id, and the returned pin must equal the stored row, so a caller can use it
// without reading again. A nonzero id such as 42 is kept as given.
TEST_F(PinsAccess, CreateStoresUnderTheGivenOrANewId) {
  auto fresh = db().create_pin(make_pin(0, std::nullopt));
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_GT(fresh->id, 0);
  auto stored = db().get_pin(fresh->id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, *fresh);

  ASSERT_TRUE(db().create_pin(make_pin(42, std::nullopt)));
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins WHERE id = 42"), "1");
}

// The count goes up by one while the covers are read from the pins. Pin 10 came in through add(),
// which leaves pin_count at 0, so creating pin 42 gives a count of 1, yet covers of "42,10".
TEST_F(PinsAccess, CreateKeepsTheBoardUpToDate) {
  add_board(7);
  add(make_pin(10, 7));
  ASSERT_TRUE(db().create_pin(make_pin(42, 7)));
  EXPECT_EQ(board_column(7, "pin_count"), "1");
  EXPECT_EQ(board_column(7, "covers"), "42,10");
  EXPECT_NE(board_column(7, "used_at"), "2019-01-01 14:00:00");

  // Setting used_at back lets one comparison show that the next three creations leave the board
  // row alone: one turns the refresh off, one has no board and one has board -1, which has no row
  // in boards.
  exec("UPDATE boards SET used_at = '2019-01-01 14:00:00' WHERE id = 7");
  ASSERT_TRUE(db().create_pin(make_pin(43, 7), {.refresh_board = false}));
  ASSERT_TRUE(db().create_pin(make_pin(44, std::nullopt)));
  ASSERT_TRUE(db().create_pin(make_pin(45, -1)));
  EXPECT_EQ(rows("SELECT pin_count, covers, used_at FROM boards"),
            (Rows{{"1", "42,10", "2019-01-01 14:00:00"}}));
}

// A create can fail on the row id (42 is taken) or on the service id (900 is held by pin 43). Both
// pins name board 7, so a count or cover written outside the insert's transaction would stay
// behind on it.
TEST_F(PinsAccess, FailedCreateLeavesEverythingAsItWas) {
  add_board(7);
  add(make_pin(42, std::nullopt));
  Pin taken_remote = make_pin(43, std::nullopt);
  taken_remote.remote_id = 900;
  add(taken_remote);

  Pin same_id = make_pin(42, 7);
  Pin same_remote = make_pin(44, 7);
  same_remote.remote_id = 900;
  for (const Pin& pin : {same_id, same_remote}) {
    auto r = db().create_pin(pin);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::Kind::Database);
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "2");
  EXPECT_EQ(board_column(7, "pin_count"), "0");
  EXPECT_EQ(board_column(7, "covers"), "");
}

TEST_F(PinsAccess, InsertManyIsAllOrNothing) {
  add(make_pin(5, std::nullopt));
  // The collision comes last on purpose: two good pins precede the taken id 5, so a count of 1
  // afterwards shows that they were rolled back too. Board 3 has no row in boards, which the
  // insert does not mind.
  std::vector<Pin> pins = {make_pin(0, 3), make_pin(6, 3), make_pin(5, 3)};
  auto r = db().insert_pins(pins);
  ASSERT_FALSE(r);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "1");

  // Without the colliding pin the same vector goes in, so the first failure left nothing behind
  // that blocks a second try.
  pins.pop_back();
  ASSERT_TRUE(db().insert_pins(pins));
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins WHERE board_id = 3"), "2");
}

// A pin fetched from the service whose service id a row gained after the fetcher looked (an
// upload's answer stored it): that row is the pin, so nothing is stored and nothing fails; the
// import's page keeps its other pins.
TEST_F(PinsAccess, AServicePinWhoseIdARowHoldsIsNotStoredAgain) {
  add_board(7);
  Pin upload = make_pin(43, std::nullopt);
  upload.remote_id = 900;
  add(upload);
  Pin fetched = make_pin(0, 7);
  fetched.remote_id = 900;
  Pin other = make_pin(0, 7);
  other.remote_id = 901;

  // A held service id is a success with an empty result, not an error, so callers have to check
  // both levels: the call first, then whether a pin was stored. The board's count must stay at 0,
  // since nothing joined it.
  auto once = db().create_service_pin(fetched);
  ASSERT_TRUE(once) << once.error().text();
  EXPECT_FALSE(*once);
  EXPECT_EQ(board_column(7, "pin_count"), "0");
  auto fresh = db().create_service_pin(other);
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_EQ(board_column(7, "pin_count"), "1");

  Pin later = make_pin(0, 7);
  later.remote_id = 902;
  // The second page finds every pin held: the first page's 902 as well.
  for (bool resume_point : {false, true}) {
    SCOPED_TRACE(resume_point);
    // Each page mixes held pins with one that is new on the first pass only. Both import paths,
    // with and without a resume point, must skip the held ones and still succeed.
    const std::vector<Pin> page = {fetched, other, later};
    auto r = resume_point ? store::insert_pins_with_progress(db(), page, 1, "{}")
                          : store::insert_service_pins(db(), page);
    ASSERT_TRUE(r) << r.error().text();
  }
  // Grouping by service id would show a pin stored twice as a count of 2.
  EXPECT_EQ(rows("SELECT remote_id, count(*) FROM pins GROUP BY remote_id ORDER BY remote_id"),
            (Rows{{"900", "1"}, {"901", "1"}, {"902", "1"}}));
  // The held row keeps its own columns: the fetched pin named board 7, but the upload's row still
  // has no board.
  EXPECT_EQ(value("SELECT board_id IS NULL FROM pins WHERE remote_id = 900"), "1");
}

TEST_F(PinsAccess, ReadsByIdsAndServiceId) {
  add(make_pin(3, std::nullopt));
  EXPECT_TRUE(db().get_pins_by_ids({})->empty());
  // Ids 3, 3 and 9 give one pin: a repeated id is answered once and an unknown id is left out. The
  // result may thus be shorter than the request and can't be matched to it by position.
  const std::vector<std::int64_t> repeated = {3, 3, 9};
  EXPECT_EQ(db().get_pins_by_ids(repeated)->size(), 1u);
  // A pin that isn't there is a success holding nullopt; the error side is left for database
  // failures.
  EXPECT_EQ(db().get_pin_by_remote_id(77).value(), std::nullopt);
  EXPECT_EQ(db().get_pin(4).value(), std::nullopt);

  // More ids than one statement can bind.
  std::vector<Pin> many;
  // Ids 1000 to 3499 make 2500 pins. The exact size at the end shows that no id is lost or read
  // twice where the request is split.
  for (std::int64_t id = 1000; id < 3500; ++id) many.push_back(make_pin(id, std::nullopt));
  ASSERT_TRUE(db().insert_pins(many));
  std::vector<std::int64_t> ids(2500);
  std::iota(ids.begin(), ids.end(), 1000);
  auto found = db().get_pins_by_ids(ids);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->size(), 2500u);
}

TEST_F(PinsAccess, BasicUpdateClearsWhatIsNotGiven) {
  Pin pin = make_pin(3, 5);
  pin.link = "http://a.example/";
  pin.tags = "sky";
  add(pin);
  // The arguments after the id are board, the board's service id, link, text and tags, and each is
  // written even when empty. Board 5 and the link therefore become NULL, so a caller must pass on
  // the values it wants to keep.
  auto n = db().update_pin_basic(3, std::nullopt, 600, std::nullopt, "text", "sea|sun");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(rows("SELECT board_id, remote_board_id, link, raw_text, tags FROM pins"),
            (Rows{{"NULL", "600", "NULL", "text", "sea|sun"}}));
  EXPECT_NE(pin_column(3, "updated_at"), "2019-07-01 10:00:00");
  // An id without a row is no error: the number of updated rows is 0.
  EXPECT_EQ(*db().update_pin_basic(4, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
            0u);
}

// Checks the SQL text as well as the stored values, because the text shows what the values can't:
// which columns a changeset names, and whether status is replaced or combined with the stored
// bits.
TEST_F(PinsAccess, ChangesetsSetTheirColumns) {
  add(make_pin(3, std::nullopt));
  Pin other = make_pin(4, std::nullopt);
  other.remote_id = 900;
  add(other);
  const models::PinFlags flags = models::PinFlags::SYNC | models::PinFlags::THUMB;
  const auto when = at("2020-02-02 02:02:02");

  StatementLog log(db());
  // This changeset replaces status outright, here with 5 for the two flags. Its remote_id is unset
  // and so is left out of the SET list, which keeps the stored value instead of writing NULL.
  models::UpdatePin reply{
      .status = flags, .img_type = "image/png", .img_width = 8, .img_height = 9, .img_frames = 2};
  EXPECT_EQ(*db().update_pin(3, reply), 1u);
  EXPECT_EQ(rows("SELECT remote_id, status, img_type, img_width, img_height, img_frames FROM pins "
                 "WHERE id = 3"),
            (Rows{{"NULL", "5", "image/png", "8", "9", "2"}}));
  // Pin 4 already holds 900, so the whole update fails and remote_id stays NULL. The statement was
  // still run, which is why the expected list below has it as its second entry.
  reply.remote_id = 900;  // another pin's service id
  auto clash = db().update_pin(3, reply);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), error::Kind::Database);
  EXPECT_EQ(pin_column(3, "remote_id"), "NULL");

  // Without an image type the column is left out of the statement, so the "image/png" stored
  // before survives until the next call writes "image/gif".
  EXPECT_TRUE(db().update_pin(3, models::UpdateStatus{flags, std::nullopt}));
  EXPECT_TRUE(db().update_pin(3, models::UpdateStatus{flags, "image/gif"}));
  EXPECT_TRUE(db().update_pin(3, models::UpdateImagePalette{flags, "16777215"}));
  EXPECT_TRUE(db().update_pin(3, models::UpdateFileName{"a.png"}));
  EXPECT_TRUE(db().update_pin(3, models::UpdatePinTags{"a|b", when}));
  EXPECT_TRUE(db().update_pin(3, models::Downloaded{models::FileLocation::Library, flags}));
  EXPECT_TRUE(db().update_pin(3, models::FileFetched{flags, models::FileLocation::Remote, 77}));
  EXPECT_TRUE(db().update_pin(3, models::UpdateImageHash{flags, "abc"}));
  EXPECT_TRUE(db().update_pin(3, models::UpdatePinDescription{"words", when}));
  EXPECT_TRUE(db().update_pin(3, models::UpdatePinLink{"http://b.example/", when}));
  const std::string where = " WHERE `pins`.`id` = ?";
  std::vector<std::string> updates;
  for (const std::string& sql : log.statements()) {
    if (sql.starts_with("UPDATE")) updates.push_back(sql);
  }
  // One statement per call, twelve in all, in call order. The texts are compared exactly, so
  // reordering the columns of a changeset breaks this list even when the stored result is the
  // same.
  EXPECT_EQ(updates,
            (std::vector<std::string>{
                "UPDATE `pins` SET `status` = ?, `img_type` = ?, `img_width` = ?, `img_height` = "
                "?, `img_frames` = ?" +
                    where,
                "UPDATE `pins` SET `status` = ?, `remote_id` = ?, `img_type` = ?, `img_width` = "
                "?, `img_height` = ?, `img_frames` = ?" +
                    where,
                "UPDATE `pins` SET `status` = `pins`.`status` | ?" + where,
                "UPDATE `pins` SET `status` = `pins`.`status` | ?, `img_type` = ?" + where,
                "UPDATE `pins` SET `status` = `pins`.`status` | ?, `img_palette` = ?" + where,
                "UPDATE `pins` SET `file_name` = ?" + where,
                "UPDATE `pins` SET `tags` = ?, `updated_at` = ?" + where,
                "UPDATE `pins` SET `file_location` = ?, `status` = `pins`.`status` | ?" + where,
                "UPDATE `pins` SET `status` = `pins`.`status` | ?, `file_location` = ?, "
                "`file_length` = ?" +
                    where,
                "UPDATE `pins` SET `status` = `pins`.`status` | ?, `img_hash` = ?" + where,
                "UPDATE `pins` SET `raw_text` = ?, `updated_at` = ?" + where,
                "UPDATE `pins` SET `link` = ?, `updated_at` = ?" + where,
            }));
  // Where several calls set a column, the last one shows: file_location is 2 from the FileFetched
  // call with Remote, not the Library that Downloaded wrote just before.
  EXPECT_EQ(rows("SELECT img_type, img_palette, file_name, tags, file_location, file_length, "
                 "img_hash, raw_text, link, updated_at FROM pins WHERE id = 3"),
            (Rows{{"image/gif", "16777215", "a.png", "a|b", "2", "77", "abc", "words",
                   "http://b.example/", "2020-02-02 02:02:02"}}));
}

// The jobs that finish one pin's steps run at the same time, each having read the pin before its
// work: a step marked done keeps the steps the others marked meanwhile.
TEST_F(PinsAccess, StepsMarkedFromOneStaleReadKeepEachOthersFlags) {
  add(make_pin(3, std::nullopt));
  using F = models::PinFlags;
  const F read = F::SYNC;  // what every job saw before its work
  // Each call passes the stale SYNC plus its own flag. Were status simply overwritten, the hash
  // step would store SYNC and HASH and drop the THUMB set here; the OR inside the UPDATE works on
  // the row's current bits instead.
  ASSERT_TRUE(db().update_pin(3, models::UpdateStatus{read | F::THUMB, "image/png"}));
  ASSERT_TRUE(db().update_pin(3, models::UpdateImageHash{read | F::HASH, "h"}));
  ASSERT_TRUE(
      db().update_pin(3, models::FileFetched{read | F::FETCH, models::FileLocation::Library, 5}));
  ASSERT_TRUE(db().update_pin(3, models::UpdateImagePalette{read | F::COLOR, "1"}));
  // Passes the stale flags with nothing new, the case in which a plain overwrite would lose all
  // four marks made above.
  ASSERT_TRUE(db().update_pin(3, models::Downloaded{models::FileLocation::Library, read}));
  const F all = read | F::THUMB | F::HASH | F::FETCH | F::COLOR;
  EXPECT_EQ(pin_column(3, "status"), std::to_string(all.bits()));

  // A thumbnail to be made again loses its mark and nothing else.
  ASSERT_TRUE(db().update_pin(3, models::RemoveFlags{F::THUMB}));
  EXPECT_EQ(pin_column(3, "status"), std::to_string((read | F::HASH | F::FETCH | F::COLOR).bits()));
}

TEST_F(PinsAccess, MoveBetweenBoards) {
  add_board(5);
  add_board(6, 600, models::Board::kPrivate);
  add(make_pin(1, 5));
  add(make_pin(2, 6));
  // add() counted nothing, so the counts are set to the one pin that each board holds; the moves
  // below adjust them from there.
  exec("UPDATE boards SET pin_count = 1");

  // Onto the board it lies on: nothing changes, updated_at included.
  auto same = db().update_pin_board(1, 5);
  ASSERT_TRUE(same && *same);
  EXPECT_EQ(pin_column(1, "updated_at"), "2019-07-01 10:00:00");

  auto moved = db().update_pin_board(1, 6);
  ASSERT_TRUE(moved && *moved) << (moved ? "" : moved.error().text());
  // The returned pin is the one from before the move, so the caller learns which board it left.
  EXPECT_EQ((*moved)->board_id, 5);
  // The board's private value 3 reads as private on the pin.
  EXPECT_EQ(rows("SELECT board_id, remote_board_id, is_private FROM pins WHERE id = 1"),
            (Rows{{"6", "600", "1"}}));
  // Both boards get new counts and covers, but only the target's used_at changes: losing a pin
  // does not count as using a board.
  EXPECT_EQ(rows("SELECT id, pin_count, covers, used_at != '2019-01-01 14:00:00' FROM boards "
                 "ORDER BY id"),
            (Rows{{"5", "0", "", "0"}, {"6", "2", "2,1", "1"}}));

  // The deleted-pins board -1 has no row to take values from: the board's service id is cleared,
  // while is_private keeps the 1 taken over from board 6.
  ASSERT_TRUE(db().update_pin_board(1, Pin::kDeletedBoard));
  EXPECT_EQ(rows("SELECT board_id, remote_board_id, is_private FROM pins WHERE id = 1"),
            (Rows{{"-1", "NULL", "1"}}));
  EXPECT_EQ(rows("SELECT pin_count, covers FROM boards WHERE id = 6"), (Rows{{"1", "2"}}));
}

TEST_F(PinsAccess, NoMoveToABoardThatDoesNotExist) {
  add_board(5);
  add(make_pin(1, 5));
  exec("UPDATE boards SET pin_count = 1");
  // An unknown target and an unknown pin both give a successful nullopt, and neither the pin's
  // updated_at nor the count of board 5 is touched.
  EXPECT_EQ(db().update_pin_board(1, 99).value(), std::nullopt);
  EXPECT_EQ(db().update_pin_board(8, 5).value(), std::nullopt);
  EXPECT_EQ(rows("SELECT board_id, updated_at FROM pins"), (Rows{{"5", "2019-07-01 10:00:00"}}));
  EXPECT_EQ(board_column(5, "pin_count"), "1");
}

TEST_F(PinsAccess, FailedMoveRollsBack) {
  add_board(5);
  add_board(6);
  add(make_pin(1, 5));
  // The trigger refuses the count update, which belongs to the same move as the pin's new
  // board_id. Without a shared transaction the pin could end up on board 6 with no board counting
  // it.
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF pin_count ON boards BEGIN SELECT RAISE(ABORT, "
      "'refused'); END;");
  auto r = db().update_pin_board(1, 6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::Kind::Database);
  EXPECT_EQ(pin_column(1, "board_id"), "5");
}

// The covers that the moves of one transaction write at every move, as single moves write them:
// pins leave a board with more pins than the covers take from among its newest and from below
// them, and a board with fewer; they join a board below its newest, above them, and a board with
// a cover pin. The change log holds every board row written.
TEST_F(PinsAccess, MovesInOneTransactionWriteEachCoversASingleMoveWrites) {
  add_board(1);
  add_board(2);
  add_board(3);
  // The cover id 9025 is the service id of pin 25, which starts on board 3 and joins this board
  // only in the last step.
  add_board(4, std::nullopt, 0, 9025);
  for (std::int64_t id : {10, 20, 30, 40, 50, 60, 70}) add(make_pin(id, 1));
  for (std::int64_t id : {11, 21, 31}) add(make_pin(id, 2));
  for (std::int64_t id : {15, 25}) {
    Pin pin = make_pin(id, 3);
    pin.remote_id = 9000 + id;
    add(pin);
  }
  // add() left counts and covers unset, and the moves need true starting values, so they are
  // worked out before the file is copied.
  for (std::int64_t board : {1, 2, 3, 4}) {
    ASSERT_TRUE(db().update_board_pin_count(board));
    ASSERT_TRUE(db().update_board_covers(board));
  }
  // Switched on after the setup, so that the log's board rows come from the moves alone, and
  // before the copy, so that both files start alike.
  ASSERT_TRUE(db().enable_triggers());
  const auto copy_path = dir_ / "copy.db";
  exec("VACUUM INTO '" + copy_path.string() + "'");
  auto one_by_one = store::Database::open(copy_path.string(), false, {.key_dir = dir_ / "config"});
  ASSERT_TRUE(one_by_one) << one_by_one.error().text();

  struct Step {
    std::vector<std::int64_t> pins;
    std::int64_t board;
  };
  // Board 1 starts with the covers 70,60,50,40; when 70 leaves, 30 moves up from below:
  // 60,50,40,30. Board 4 ends with 25,70,40,11, its cover pin first and the others by falling id.
  const Step steps[] = {
      {{70, 11, 60, 21, 31, 10}, 3},  // board 3 fills up; 10 joins below its newest
      {{20, 50, 30, 15}, 2},          // 20 leaves from below board 1's newest, 50 from among them
      {{25, 40, 11, 70}, 4},          // onto the board whose covers start with pin 25
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(db().update_pins_board(step.pins, step.board));
    for (std::int64_t id : step.pins) ASSERT_TRUE(one_by_one->update_pin_board(id, step.board));
  }
  // Compares the count and covers of each logged write in order, not just the final rows. Times
  // are left out, since the two files are written at different moments.
  const std::string written =
      "SELECT row_key, json_extract(new_value, '$.pin_count'), json_extract(new_value, "
      "'$.covers') FROM logs WHERE table_name = 'boards' ORDER BY id";
  const Rows boards = rows(written);
  // The steps move 6, 4 and 4 pins, each to a board it wasn't on. Every move writes its source and
  // its target once: 14 times 2 is 28.
  EXPECT_EQ(boards.size(), 28u);
  EXPECT_EQ(boards, one_by_one->with_conn([&](store::Connection& c) {
    return sql_rows(c, written);
  }));
}

TEST_F(PinsAccess, ManyMovesAndDeletionsAreTheSingleOnesInOneTransaction) {
  add_board(5, 500, 0, 9003);
  // Covers that name a pin first: on the target one of its own pins, on a source one of the pins
  // that leave it (the pins carry service ids 9001 to 9012).
  add_board(6, 600, models::Board::kPrivate, 9010);
  add_board(7, std::nullopt, 0, 9002);
  for (std::int64_t id = 1; id <= 12; ++id) {
    // Ids divisible by 3 get no board; the rest go to board 6 (1, 4, 7, 10) or board 7 (2, 5, 8,
    // 11). Board 5 stays empty.
    Pin pin = make_pin(id, id % 3 == 0 ? std::optional<std::int64_t>() : 5 + id % 3);
    pin.remote_id = 9000 + id;
    add(pin);
  }
  ASSERT_TRUE(db().insert_vboard_pin(4, 0));
  for (std::int64_t board : {5, 6, 7}) {
    ASSERT_TRUE(db().update_board_pin_count(board));
    ASSERT_TRUE(db().update_board_covers(board));
  }
  // The same library a second time, to do it one call at a time.
  const auto copy_path = dir_ / "copy.db";
  exec("VACUUM INTO '" + copy_path.string() + "'");
  auto one_by_one = store::Database::open(copy_path.string(), false, {.key_dir = dir_ / "config"});
  ASSERT_TRUE(one_by_one) << one_by_one.error().text();

  // Pins 1 and 4 already lie on board 6 and pin 3 has no board. The second 2 must see the first
  // one's move: it reports board 6 as the board before, where the first reported 7.
  const std::int64_t moves[] = {1, 2, 3, 4, 99, 2, 11};  // 99: no pin; 2 twice
  auto moved = db().update_pins_board(moves, 6);
  ASSERT_TRUE(moved) << moved.error().text();
  // One result per requested id, in request order, repeated and unknown ids included, so callers
  // can match them by index.
  ASSERT_EQ(moved->size(), std::size(moves));
  for (std::size_t i = 0; i < std::size(moves); ++i) {
    auto single = one_by_one->update_pin_board(moves[i], 6);
    ASSERT_TRUE(single);
    EXPECT_EQ(ids_of_pin((*moved)[i]), ids_of_pin(*single)) << moves[i];
    // -9 stands for a missing pin, because a found pin may itself have no board, as pin 3 does,
    // and the two must not look equal.
    EXPECT_EQ((*moved)[i] ? (*moved)[i]->board_id : -9, *single ? (*single)->board_id : -9);
  }
  // Pin 4 is also in virtual board 0, so its deletion has to correct vboards and vboard_pins as
  // well as board 6.
  const std::int64_t deletions[] = {4, 5, 6, 99};
  auto deleted = db().delete_pins(deletions);
  ASSERT_TRUE(deleted) << deleted.error().text();
  for (std::int64_t id : deletions) ASSERT_TRUE(one_by_one->delete_pin(id));
  EXPECT_EQ((*deleted)[3], std::nullopt);

  const char* what[] = {
      "SELECT id, board_id, remote_board_id, is_private FROM pins ORDER BY id",
      "SELECT id, pin_count, covers FROM boards ORDER BY id",
      "SELECT id, pin_count FROM vboards ORDER BY id",
      "SELECT id, board_id FROM vboard_pins ORDER BY id",
  };
  for (const char* sql : what) {
    EXPECT_EQ(rows(sql), one_by_one->with_conn([&](store::Connection& c) {
      return sql_rows(c, sql);
    })) << sql;
  }

  // A failure anywhere leaves every pin as it was.
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON pins WHEN new.id = 10 BEGIN SELECT RAISE(ABORT, "
      "'refused'); END;");
  const Rows before = rows(what[0]);
  // Pin 9 comes before the refused pin 10, and for the deletion 9 and 10 come before 12, so each
  // call has work to undo when it fails.
  const std::int64_t refused[] = {9, 10, 12};
  EXPECT_FALSE(db().update_pins_board(refused, 7));
  exec(
      "DROP TRIGGER refuse; CREATE TRIGGER refuse BEFORE DELETE ON pins WHEN old.id = 12 BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(db().delete_pins(refused));
  EXPECT_EQ(rows(what[0]), before);
}

TEST_F(PinsAccess, DeleteTakesMembershipsAndCounts) {
  add_board(5);
  add(make_pin(1, 5));
  add(make_pin(2, 5));
  exec("UPDATE boards SET pin_count = 2, covers = '2,1'");
  exec("INSERT INTO vboards (id, title, title_pinyin) VALUES (1, 'v', 'v ')");
  // Pin 2 joins two virtual boards, so one deletion has to lower both counts and remove both
  // memberships.
  ASSERT_TRUE(db().insert_vboard_pin(2, 0));
  ASSERT_TRUE(db().insert_vboard_pin(2, 1));

  auto deleted = db().delete_pin(2);
  ASSERT_TRUE(deleted && *deleted) << (deleted ? "" : deleted.error().text());
  EXPECT_EQ((*deleted)->id, 2);
  EXPECT_EQ(value("SELECT COUNT(*) FROM vboard_pins"), "0");
  EXPECT_EQ(rows("SELECT pin_count FROM vboards ORDER BY id"), (Rows{{"0"}, {"0"}}));
  EXPECT_EQ(rows("SELECT pin_count, covers FROM boards"), (Rows{{"1", "1"}}));

  // Deleting again finds no pin and changes nothing; pin 1 is still there.
  EXPECT_EQ(db().delete_pin(2).value(), std::nullopt);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "1");
}

TEST_F(PinsAccess, BoardServiceIdAndLocalSwitch) {
  for (std::int64_t id : {1, 2, 3}) add(make_pin(id, 5));
  add(make_pin(4, 6));
  EXPECT_EQ(*db().update_pin_remote_board_id(5, 600), 3u);
  // MIN skips NULLs, so it gives the service id; the distinct count of 1 says that the board's
  // pins share one updated_at.
  EXPECT_EQ(rows("SELECT COUNT(DISTINCT updated_at), MIN(remote_board_id) FROM pins WHERE "
                 "board_id = 5"),
            (Rows{{"1", "600"}}));
  EXPECT_EQ(*db().update_pin_remote_board_id(5, std::nullopt), 3u);
  // The 4 is the three cleared pins plus pin 4 on board 6, which the first call must not have
  // reached.
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins WHERE remote_board_id IS NULL"), "4");

  EXPECT_EQ(*db().localize_pin(4, true), 1u);
  EXPECT_EQ(pin_column(4, "is_local"), "1");
  EXPECT_EQ(*db().localize_pin(4, false), 1u);
  EXPECT_EQ(pin_column(4, "is_local"), "0");
}

}  // namespace
}  // namespace tuvel_library::testing
