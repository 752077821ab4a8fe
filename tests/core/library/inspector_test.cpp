/*
 * Compares the inspector's JSON as serialized text, so key order and the choice between string,
 * number and null all count. The plain tests pass hand-built records straight to the inspect
 * functions: one record shows its own values, several are merged field by field, and an empty
 * selection gives an empty object. The fixture tests start from ids instead: the sync functions
 * look them up in a test library and write the resulting JSON as a change. Each recorded() call
 * there must return just the write made since the call before it.
 */
#include "core/library/inspector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.h"
#include "core/library/pins_fixture.h"

namespace tuvel_core::library::inspector {
namespace {

using tuvel_base::json::to_text;
using tuvel_library::models::Timestamp;

Pin pin(std::int64_t id) {
  Pin p;
  p.id = id;
  // The fraction of 600 ms is dropped, not rounded up: 03:04:05.6 must come out as 1577934245,
  // which is 03:04:05 UTC.
  p.created_at = *Timestamp::from_civil(2020, 1, 2, 3, 4, 5, 600'000'000);
  p.file_length = 100;
  p.img_width = 640;
  p.img_height = 480;
  return p;
}

// Returns JSON text rather than a value, so expected strings carry their own quotes, and a key the
// pin object lacks reads as "null".
std::string pin_field(const json::Value& value, std::string_view key) {
  return to_text(testing::member(testing::member(value, "pin"), key));
}

TEST(Inspector, OnePin) {
  Pin p = pin(7);
  p.tags = "";
  p.board_id = 3;
  p.file_key = "k";
  EXPECT_EQ(to_text(inspect_pins(std::vector{p})),
            R"({"pin":{"board_id":"3","colors":null,"created_at":1577934245,"description":null,)"
            R"("file_key":"k","file_length":100,"id":"7","img_height":480,)"
            R"("img_type":"image/jpeg","img_width":640,"link":null,"status":0,"tags":[]},)"
            R"("selection":{"count":1,"inclusion":["7"]},"type":"pin"})");
  // Each number holds a colour in its upper 24 bits, and the lowest byte is dropped: 4278190080 is
  // 0xFF000000 and gives #ff0000, 16711680 is 0x00FF0000 and gives #00ff00.
  p.img_palette = "4278190080,16711680";
  p.tags = "a|b";
  EXPECT_EQ(pin_field(inspect_pins(std::vector{p}), "colors"), R"(["#ff0000","#00ff00"])");
  EXPECT_EQ(pin_field(inspect_pins(std::vector{p}), "tags"), R"(["a","b"])");
  EXPECT_EQ(to_text(inspect_pins(std::vector<Pin>{})), "{}");
}

TEST(Inspector, SeveralPinsShowWhatTheyHaveInCommon) {
  // One row per field that is shown only when the pins agree. The setter writes one of two values,
  // chosen by `which`; the three texts are the expected results when both pins hold the same
  // value, hold different ones, or were never set.
  struct Field {
    std::string key;
    void (*set)(Pin&, int which);
    std::string same, differ, absent;
  };
  const std::vector<Field> fields{
      {"description", [](Pin& p, int w) { p.raw_text = w == 0 ? "d" : "e"; }, R"("d")", "null", "null"},
      {"link", [](Pin& p, int w) { p.link = w == 0 ? "l" : "m"; }, R"("l")", "null", "null"},
      {"board_id", [](Pin& p, int w) { p.board_id = 3 + w; }, R"("3")", "null", "null"},
      {"tags", [](Pin& p, int w) { p.tags = w == 0 ? "a|b" : "b|a"; }, R"(["a","b"])", "null", "[]"},
  };
  for (const auto& f : fields) {
    std::vector<Pin> same{pin(1), pin(2)}, differ{pin(1), pin(2)}, one_absent{pin(1), pin(2)};
    f.set(same[0], 0);
    f.set(same[1], 0);
    f.set(differ[0], 0);
    f.set(differ[1], 1);
    // Only the first pin gets a value. A value on one side must not pass as shared, so this gives
    // null even for tags, where two unset pins give [].
    f.set(one_absent[0], 0);
    EXPECT_EQ(pin_field(inspect_pins(same), f.key), f.same) << f.key;
    EXPECT_EQ(pin_field(inspect_pins(differ), f.key), f.differ) << f.key;
    EXPECT_EQ(pin_field(inspect_pins(one_absent), f.key), "null") << f.key;
    EXPECT_EQ(pin_field(inspect_pins(std::vector{pin(1), pin(2)}), f.key), f.absent) << f.key;
  }
  std::vector<Pin> three{pin(1), pin(2), pin(3)};
  // Not every field needs agreement: lengths are summed (100 + 200 + 300 = 600), while the id and
  // the width are those of the last pin.
  three[1].file_length = 200;
  three[2].file_length = 300;
  three[2].img_width = 9;
  const auto value = inspect_pins(three);
  EXPECT_EQ(pin_field(value, "file_length"), "600");
  EXPECT_EQ(pin_field(value, "id"), R"("3")");
  EXPECT_EQ(pin_field(value, "img_width"), "9");
  EXPECT_EQ(to_text(testing::member(value, "selection")),
            R"({"count":3,"inclusion":["1","2","3"]})");
  EXPECT_EQ(to_text(testing::member(value, "type")), R"("pins")");
  EXPECT_EQ(pin_field(value, "created_at"), "null") << "not part of several pins";
  // Lengths past the signed 32-bit range add up without wrapping.
  std::vector<Pin> big{pin(1), pin(2)};
  big[0].file_length = big[1].file_length = 2'000'000'000;
  EXPECT_EQ(pin_field(inspect_pins(big), "file_length"), "4000000000");
}

TEST(Inspector, AllPinsOfAListUseNumbersForTheBoardAndTheLeftOutIds) {
  PinCell cell;
  cell.id = 12;
  cell.img_width = 5;
  cell.img_height = 6;
  // The selection is described by what it leaves out, and the count of 40 is reported as passed
  // in, not reduced by the excluded id. The cell's own id stays a string.
  EXPECT_EQ(to_text(inspect_all_pins(cell, 3, {8}, 40)),
            R"({"pin":{"board_id":3,"description":"","file_key":null,"id":"12","img_height":6,)"
            R"("img_width":5,"link":"","status":0,"tags":[]},)"
            R"("selection":{"count":40,"exclusion":[8]},"type":"pins"})");
  EXPECT_EQ(pin_field(inspect_all_pins(cell, std::nullopt, {}, 0), "board_id"), "null");
}

TEST(Inspector, BoardsAndCollections) {
  Board board;
  board.id = 4;
  board.collection_id = 9;
  board.title = "t";
  // A value other than 0 or 1 shows that the number is passed through and not reduced to a flag.
  board.is_private = 3;
  board.pin_count = 2;
  board.created_at = *Timestamp::from_unix(86400);
  EXPECT_EQ(to_text(inspect_board(board)),
            R"({"board":{"collection_id":"9","created_at":86400,"description":null,)"
            R"("fetch_master":0,"id":"4","is_local":0,"is_private":3,"pin_count":2,"title":"t"},)"
            R"("type":"board"})");
  EXPECT_EQ(to_text(testing::member(inspect_boards(std::vector{board}), "selection")),
            R"({"count":1,"inclusion":["4"]})");
  // The copy shares the collection but not the title, so the first stays and the second becomes
  // null; the id is taken from the last board.
  Board other = board;
  other.id = 5;
  other.title = "u";
  EXPECT_EQ(to_text(inspect_boards(std::vector{board, other})),
            R"({"board":{"collection_id":"9","description":null,"id":"5","title":null},)"
            R"("selection":{"count":2,"inclusion":["4","5"]},"type":"boards"})");
  EXPECT_EQ(to_text(inspect_boards(std::vector<Board>{})), "{}");

  Collection collection;
  collection.id = 6;
  collection.title = "c";
  collection.description = "d";
  EXPECT_EQ(to_text(inspect_collection(collection)),
            R"({"collection":{"created_at":0,"description":"d","id":"6","title":"c"},)"
            R"("type":"collection"})");
}

class InspectorSyncTest : public testing::PinsFixture {};

TEST_F(InspectorSyncTest, SyncReadsTheSelectedRecordsInOneLookup) {
  add_square_pins(3);
  EventContext context = ctx();
  // Id 99 matches no pin, so the count must come from the records found, not from the three ids
  // asked for.
  sync_pins(context, std::vector<std::int64_t>{2, 99, 3});
  auto changes = recorded();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].type + " " + changes[0].path, "assoc /inspector");
  EXPECT_EQ(to_text(testing::member(changes[0].value, "selection")),
            R"({"count":2,"inclusion":["2","3"]})")
      << "an id without a pin is left out";
  // When nothing is found an empty object is still written, which replaces the selection shown
  // before.
  sync_pins(context, std::vector<std::int64_t>{99});
  changes = recorded();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(to_text(changes[0].value), "{}");
  sync_boards(context, std::vector<std::int64_t>{99});
  changes = recorded();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(to_text(changes[0].value), "{}");
}

}  // namespace
}  // namespace tuvel_core::library::inspector
