/*
 * Checks how "action" messages, a method name with JSON params, become ActionEvent values or an
 * error text. The first test pairs well-formed params with the exact value expected, and the tests
 * after it take up the reading rules: the action id, ids as text or number, nullable and optional
 * keys, value types, the order of errors and the outer shape of the params. Tables go through
 * check_group and check_fields; where a single result must be looked at, read_message is called
 * directly and its result tested before use. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include "core/rpc/action_event.h"
#include "group_table.h"

namespace tuvel_core::rpc {
namespace {

using testing::check_fields;
using testing::check_group;
using testing::read_message;
using A = ActionEvent;
using tuvel_library::models::CreatePinData;
using Ids = std::vector<std::int64_t>;
using Texts = std::vector<std::string>;

// Builds the expected pin for a create_pin row. The path comes first here, whereas the list form
// of a pin in JSON puts the board id first, so the arguments look swapped beside such a row.
CreatePinData pin_data(std::string path, std::optional<std::int64_t> board) {
  return CreatePinData::from_path(std::move(path), board);
}

// The key list of a row names the keys that must be present, so it leaves out description and
// category_id for create_board, board_title for move_pin and drag for copy_masters. The same key
// can differ by method: description is in the list of create_collection. When a key becomes
// optional, its row has to change too.
TEST(ActionEvents, Methods) {
  check_group<ActionEvent>("action", "ActionEvent",
      {
          {"create_pin",
           "CreatePin",
           R"({"id": 1, "create_board_in": "4", "recursive": true,
               "paths": [{"path": "C:/a.jpg", "board_id": "9"}, ["5", "https://x/b.png"]]})",
           {"id", "create_board_in", "recursive", "paths"},
           A{A::CreatePin{1, 4, true, {pin_data("C:/a.jpg", 9), pin_data("https://x/b.png", 5)}}}},
          {"create_board",
           "CreateBoard",
           R"({"id": 2, "title": "t", "is_private": true, "description": "d",
               "category_id": "c", "collection_id": "12"})",
           {"id", "title", "is_private", "collection_id"},
           A{A::CreateBoard{2, "t", true, "d", "c", 12}}},
          {"create_collection",
           "CreateCollection",
           R"({"id": 3, "title": "t", "description": ""})",
           {"id", "title", "description"},
           A{A::CreateCollection{3, "t", ""}}},
          {"move_pin",
           "MovePin",
           R"({"id": 4, "pin_ids": ["5", "6"], "board_id": "-1", "board_title": "x"})",
           {"id", "pin_ids", "board_id"},
           A{A::MovePin{4, {5, 6}, -1, "x"}}},
          {"move_board",
           "MoveBoard",
           R"({"id": 5, "board_ids": ["1"], "collection_id": "-1", "at": 8, "before": true})",
           {"id", "board_ids", "collection_id", "at", "before"},
           A{A::MoveBoard{5, {1}, -1, 8, true}}},
          {"move_collection",
           "MoveCollection",
           R"({"id": 6, "collection_id": "2", "at": "3", "before": false})",
           {"id", "collection_id", "at", "before"},
           A{A::MoveCollection{6, 2, 3, false}}},
          {"delete_pin",
           "DeletePin",
           R"({"id": 7, "pin_ids": ["5", "6"]})",
           {"id", "pin_ids"},
           A{A::DeletePin{7, {5, 6}}}},
          {"delete_board",
           "DeleteBoard",
           R"({"id": 8, "board_ids": ["1"], "keep_pins": true})",
           {"id", "board_ids", "keep_pins"},
           A{A::DeleteBoard{8, {1}, true}}},
          {"delete_collection",
           "DeleteCollection",
           R"({"id": 9, "collection_ids": ["2", "3"]})",
           {"id", "collection_ids"},
           A{A::DeleteCollection{9, {2, 3}}}},
          {"rename_tags",
           "RenameTags",
           R"({"id": 10, "tags": ["a", "b"], "to": "c"})",
           {"id", "tags", "to"},
           A{A::RenameTags{10, {"a", "b"}, "c"}}},
          {"delete_tags",
           "DeleteTags",
           R"({"id": 11, "tags": ["a"]})",
           {"id", "tags"},
           A{A::DeleteTags{11, {"a"}}}},
          {"add_pin_tags",
           "AddPinTags",
           R"({"id": 12, "pin_ids": ["1"], "tags": ["a", "a"]})",
           {"id", "pin_ids", "tags"},
           A{A::AddPinTags{12, {1}, {"a", "a"}}}},
          {"update_pin_tags",
           "UpdatePinTags",
           R"({"id": 13, "pin_ids": ["1"], "tags": []})",
           {"id", "pin_ids", "tags"},
           A{A::UpdatePinTags{13, {1}, {}}}},
          {"update_pin_description",
           "UpdatePinDescription",
           R"({"id": 14, "pin_ids": ["1"], "description": "d"})",
           {"id", "pin_ids", "description"},
           A{A::UpdatePinDescription{14, {1}, "d"}}},
          {"update_pin_link",
           "UpdatePinLink",
           R"({"id": 15, "pin_ids": ["1"], "link": "l"})",
           {"id", "pin_ids", "link"},
           A{A::UpdatePinLink{15, {1}, "l"}}},
          {"update_board_title",
           "UpdateBoardTitle",
           R"({"id": 16, "board_ids": ["1"], "title": "t"})",
           {"id", "board_ids", "title"},
           A{A::UpdateBoardTitle{16, {1}, "t"}}},
          {"update_board_privacy",
           "UpdateBoardPrivacy",
           R"({"id": 17, "board_ids": ["7"], "is_private": false})",
           {"id", "board_ids", "is_private"},
           A{A::UpdateBoardPrivacy{17, {7}, false}}},
          {"update_board_fetch_master",
           "UpdateBoardFetchMaster",
           R"({"id": 18, "board_ids": ["1"], "fetch": true})",
           {"id", "board_ids", "fetch"},
           A{A::UpdateBoardFetchMaster{18, {1}, true}}},
          {"update_collection_title",
           "UpdateCollectionTitle",
           R"({"id": 19, "collection_ids": ["2"], "title": "t"})",
           {"id", "collection_ids", "title"},
           A{A::UpdateCollectionTitle{19, {2}, "t"}}},
          {"update_board_description",
           "UpdateBoardDescription",
           R"({"id": 20, "board_ids": ["1"], "description": "d"})",
           {"id", "board_ids", "description"},
           A{A::UpdateBoardDescription{20, {1}, "d"}}},
          {"update_collection_description",
           "UpdateCollectionDescription",
           R"({"id": 21, "collection_ids": ["2"], "description": "d"})",
           {"id", "collection_ids", "description"},
           A{A::UpdateCollectionDescription{21, {2}, "d"}}},
          {"update_collection_state",
           "UpdateCollectionState",
           R"({"id": 22, "collection_ids": [], "expanded": true})",
           {"id", "collection_ids", "expanded"},
           A{A::UpdateCollectionState{22, {}, true}}},
          {"set_board_cover",
           "SetBoardCover",
           R"({"id": 23, "board_id": "42", "pin_id": 42})",
           {"id", "board_id", "pin_id"},
           A{A::SetBoardCover{23, 42, 42}}},
          {"download_master",
           "DownloadMaster",
           R"({"id": 24, "pin_ids": ["7", "7"]})",
           {"id", "pin_ids"},
           A{A::DownloadMaster{24, {7, 7}}}},
          {"rebuild_index", "RebuildIndex", R"({"id": 25})", {"id"}, A{A::RebuildIndex{25}}},
          {"rebuild_hashtree",
           "RebuildHashtree",
           R"({"id": 26})",
           {"id"},
           A{A::RebuildHashtree{26}}},
          {"sync", "Sync", R"({"id": 27})", {"id"}, A{A::Sync{27}}},
          {"initial_sync",
           "InitialSync",
           R"({"id": 18446744073709551615})",
           {"id"},
           A{A::InitialSync{18446744073709551615u}}},
          {"initial_fetch_thumbs",
           "InitialFetchThumbs",
           R"({"id": 0})",
           {"id"},
           A{A::InitialFetchThumbs{0}}},
          {"refresh_thumbs",
           "RefreshThumbs",
           R"({"id": 30, "pin_ids": ["5", "6"]})",
           {"id", "pin_ids"},
           A{A::RefreshThumbs{30, {5, 6}}}},
          {"copy_masters",
           "CopyMasters",
           R"({"id": 31, "pin_ids": ["9"], "drag": true})",
           {"id", "pin_ids"},
           A{A::CopyMasters{31, {9}, true}}},
          {"clear_masters",
           "ClearMasters",
           R"({"id": 32, "level": 2})",
           {"id", "level"},
           A{A::ClearMasters{32, 2}}},
          {"export_board",
           "ExportBoard",
           R"({"id": 33, "board_ids": ["1", "2"], "path": "/x"})",
           {"id", "board_ids", "path"},
           A{A::ExportBoard{33, {1, 2}, "/x"}}},
          {"export_pin",
           "ExportPin",
           R"({"id": 34, "pin_ids": ["7"], "path": ""})",
           {"id", "pin_ids", "path"},
           A{A::ExportPin{34, {7}, ""}}},
          {"merge_boards",
           "MergeBoards",
           R"({"id": 35, "board_ids": [], "target_id": "4"})",
           {"id", "board_ids", "target_id"},
           A{A::MergeBoards{35, {}, 4}}},
          {"add_to_vboard",
           "AddToVboard",
           R"({"id": 36, "vboard_id": "0", "pin_ids": ["1"]})",
           {"id", "vboard_id", "pin_ids"},
           A{A::AddToVboard{36, 0, {1}}}},
          {"remove_from_vboard",
           "RemoveFromVboard",
           R"({"id": 37, "vboard_id": "3", "pin_ids": ["1", "1"]})",
           {"id", "vboard_id", "pin_ids"},
           A{A::RemoveFromVboard{37, 3, {1, 1}}}},
          {"empty_vboard",
           "EmptyVboard",
           R"({"id": 38, "vboard_id": 5})",
           {"id", "vboard_id"},
           A{A::EmptyVboard{38, 5}}},
          {"test_network", "TestNetwork", R"({"id": 39})", {"id"}, A{A::TestNetwork{39}}},
      });
}

// The action id: a JSON integer from 0 to 2^64 - 1, never a text.
TEST(ActionEvents, ActionId) {
  // The form of the number decides, not its value: 7.0 and 7e0 both equal 7 but parse as floating
  // point and are refused. 18446744073709551616 is 2^64, one past the largest id, so it too turns
  // into floating point, and the message shows it rounded. Key names are case-sensitive, which is
  // why "ID" leaves id missing. The level of clear_masters refuses texts and negative numbers in
  // the same way as the id.
  check_fields("action",
               {
                   {"sync", R"({"id": "7"})", "invalid type: string \"7\", expected usize"},
                   {"sync", R"({"id": 7.0})", "invalid type: floating point `7`, expected usize"},
                   {"sync", R"({"id": 7e0})", "invalid type: floating point `7`, expected usize"},
                   {"sync", R"({"id": -1})", "invalid value: integer `-1`, expected usize"},
                   {"sync", R"({"id": 18446744073709551616})",
                    "invalid type: floating point `18446744073709552000`, expected usize"},
                   {"sync", R"({"ID": 7})", "missing field `id`"},
                   {"clear_masters", R"({"id": 1, "level": "2"})",
                    "invalid type: string \"2\", expected usize"},
                   {"clear_masters", R"({"id": 1, "level": -1})",
                    "invalid value: integer `-1`, expected usize"},
               });
}

// Ids from decimal texts or JSON integers (anything else 0); id lists from texts only.
TEST(ActionEvents, IdForms) {
  // The first member is raw JSON pasted in as the target_id value, so R"("042")" is a text with
  // its quotes while 42 is a bare integer. 9223372036854775808 is 2^63, one more than an int64 can
  // hold: as a bare number it reads as 0, but the same digits in quotes are an error in the table
  // below.
  const std::pair<const char*, std::int64_t> targets[] = {
      {R"("042")", 42},
      {R"("+42")", 42},
      {"42", 42},
      {R"("-42")", -42},
      {"9223372036854775808", 0},
      {"4.2", 0},
      {"null", 0},
      {"true", 0},
      {"{}", 0},
  };
  for (const auto& [text, id] : targets) {
    // board_ids stays at ["1", 2] while target_id varies, so both rules show side by side: a
    // single id accepts the integer 42, whereas the integer 2 inside a list becomes 0.
    auto m =
        read_message<ActionEvent>("action", "merge_boards",
                     std::string(R"({"id": 1, "board_ids": ["1", 2], "target_id": )") + text + "}");
    // A failed read ends the whole test here, so later targets are not tried; the streamed text
    // tells which one failed.
    ASSERT_TRUE(m) << text;
    // std::get throws if the message was read as another variant, so this line also checks the
    // variant.
    const auto& merge = std::get<A::MergeBoards>(m->value);
    EXPECT_EQ(merge.target_id, id) << text;
    EXPECT_EQ(merge.board_ids, (Ids{1, 0}));
  }
  // A text that is not a whole decimal number fails the message instead of falling back to 0,
  // unlike the bare 4.2 above. Spaces are not trimmed, so " 4" has an invalid digit, and a lone
  // "-" is reported like an empty text. The two range rows sit one step outside int64: 2^63 is too
  // large and -2^63 - 1 too small. One bad entry in a list, such as "x" after "1", rejects the
  // whole message.
  check_fields(
      "action",
      {
          {"merge_boards", R"({"id": 3, "board_ids": ["1"], "target_id": " 4"})",
           "invalid digit found in string"},
          {"merge_boards", R"({"id": 3, "board_ids": ["1"], "target_id": "4.2"})",
           "invalid digit found in string"},
          {"set_board_cover", R"({"id": 7, "board_id": "", "pin_id": "3"})",
           "cannot parse integer from empty string"},
          {"set_board_cover", R"({"id": 7, "board_id": "-", "pin_id": "3"})",
           "cannot parse integer from empty string"},
          {"set_board_cover", R"({"id": 7, "board_id": "9223372036854775808", "pin_id": 1})",
           "number too large to fit in target type"},
          {"set_board_cover", R"({"id": 7, "board_id": "-9223372036854775809", "pin_id": 1})",
           "number too small to fit in target type"},
          {"delete_pin", R"({"id": 1, "pin_ids": ["1", "x"]})", "invalid digit found in string"},
          {"delete_pin", R"({"id": 1, "pin_ids": "1"})",
           "invalid type: string \"1\", expected a sequence"},
          {"delete_pin", R"({"id": 1, "pin_ids": null})",
           "invalid type: null, expected a sequence"},
      });
}

// Nullable ids must be present but may be null; optional texts and the drag flag may be left
// out.
TEST(ActionEvents, NullableOptionalAndDefaulted) {
  // description and category_id are absent while collection_id is present but null; all three must
  // compare equal to {}.
  auto board =
      read_message<ActionEvent>("action", "create_board",
                   R"({"id": 1, "title": "", "is_private": false, "collection_id": null})");
  ASSERT_TRUE(board);
  // The inner parentheses keep the commas of the braced value from being taken as separate macro
  // arguments.
  EXPECT_TRUE(*board == (A{A::CreateBoard{1, "", false, {}, {}, {}}}));

  auto moved = read_message<ActionEvent>("action", "move_board",
                            R"({"id": 5, "board_ids": [], "collection_id": null, "at": null,
                                "before": false})");
  ASSERT_TRUE(moved);
  // The first {} is the empty board_ids; the next two are the null collection_id and at. Here at
  // is nullable, unlike the at of move_collection below.
  EXPECT_TRUE(*moved == (A{A::MoveBoard{5, {}, {}, {}, false}}));

  // A plain id reads null as 0, not as none.
  auto collection = read_message<ActionEvent>("action", "move_collection",
                                 R"({"id": 6, "collection_id": "2", "at": null, "before": true})");
  ASSERT_TRUE(collection);
  EXPECT_EQ(std::get<A::MoveCollection>(collection->value).at, 0);

  auto pin = read_message<ActionEvent>("action", "move_pin",
                          R"({"id": 2, "pin_ids": [5, 6], "board_id": 9, "board_title": null})");
  ASSERT_TRUE(pin);
  // The integers 5 and 6 in the list become {0, 0} with no error, while the single board_id 9 is
  // read as 9. The null board_title gives {}, so this optional text may be null as well as absent.
  EXPECT_TRUE(*pin == (A{A::MovePin{2, {0, 0}, 9, {}}}));

  auto copy = read_message<ActionEvent>("action", "copy_masters", R"({"id": 6, "pin_ids": ["9"]})");
  ASSERT_TRUE(copy);
  // Leaving out drag gives false, but an explicit null for it is an error, as the table at the end
  // of this test shows.
  EXPECT_FALSE(std::get<A::CopyMasters>(copy->value).drag);

  auto create =
      read_message<ActionEvent>("action", "create_pin",
                   R"({"id": 1, "create_board_in": -5, "recursive": false, "paths": []})");
  ASSERT_TRUE(create);
  // A negative id passes through unchanged, so -5 is kept as a board id and not treated as none.
  EXPECT_TRUE(*create == (A{A::CreatePin{1, -5, false, {}}}));
  // Asks the event itself for the id, without naming the variant that holds it.
  EXPECT_EQ(create->action_id(), 1u);

  // Nullable does not mean optional: collection_id may be null, but leaving it out of create_board
  // is a missing field, and so is create_board_in for create_pin. An empty text is a failed
  // number, not a null, while 2.5 is accepted because a bare value that is no integer raises no
  // error. category_id may be left out, yet the integer 5 there is still a type error.
  check_fields(
      "action",
      {
          {"create_board", R"({"id": 1, "title": "x", "is_private": true})",
           "missing field `collection_id`"},
          {"create_board", R"({"id": 1, "title": "x", "is_private": true, "collection_id": 2.5})",
           "ok"},
          {"create_board", R"({"id": 1, "title": "x", "is_private": true, "collection_id": ""})",
           "cannot parse integer from empty string"},
          {"create_board",
           R"({"id": 1, "title": "x", "is_private": true, "collection_id": null, "category_id": 5})",
           "invalid type: integer `5`, expected a string"},
          {"create_board", R"({"id": 1, "title": null, "is_private": true, "collection_id": null})",
           "invalid type: null, expected a string"},
          {"copy_masters", R"({"id": 6, "pin_ids": ["9"], "drag": null})",
           "invalid type: null, expected a boolean"},
          {"copy_masters", R"({"id": 6, "drag": true})", "missing field `pin_ids`"},
          {"create_pin", R"({"id": 1, "recursive": false, "paths": []})",
           "missing field `create_board_in`"},
      });
}

TEST(ActionEvents, FieldKinds) {
  // Booleans and texts are not converted from other types: 1 and "true" both fail for keep_pins,
  // and a tag of 1 fails even after a valid "a". Keys a method does not use are ignored, so
  // empty_vboard accepts a pin_ids of 7, and export_pin given board_ids instead of pin_ids reports
  // the key it lacks. The create_pin rows reach one level down: a pin given as plain text is
  // refused, and an object pin without path reports that key as missing although its board_id is
  // valid.
  check_fields(
      "action",
      {
          {"delete_board", R"({"id": 1, "board_ids": [], "keep_pins": 1})",
           "invalid type: integer `1`, expected a boolean"},
          {"delete_board", R"({"id": 1, "board_ids": [], "keep_pins": "true"})",
           "invalid type: string \"true\", expected a boolean"},
          {"update_pin_link", R"({"id": 1, "pin_ids": [], "link": null})",
           "invalid type: null, expected a string"},
          {"add_pin_tags", R"({"id": 1, "pin_ids": [], "tags": ["a", 1]})",
           "invalid type: integer `1`, expected a string"},
          {"add_pin_tags", R"({"id": 1, "pin_ids": [], "tags": "a"})",
           "invalid type: string \"a\", expected a sequence"},
          {"export_pin", R"({"id": 5, "pin_ids": ["7"], "path": null})",
           "invalid type: null, expected a string"},
          {"export_pin", R"({"id": 5, "board_ids": ["7"], "path": "x"})",
           "missing field `pin_ids`"},
          {"empty_vboard", R"({"id": 1, "vboard_id": "2", "pin_ids": 7})", "ok"},
          {"create_pin",
           R"({"id": 1, "create_board_in": null, "recursive": false, "paths": ["a"]})",
           "invalid type: string \"a\", expected struct CreatePinData"},
          {"create_pin", R"({"id": 1, "create_board_in": null, "recursive": false, "paths": {}})",
           "invalid type: map, expected a sequence"},
          {"create_pin",
           R"({"id": 1, "create_board_in": null, "recursive": false, "paths": [{"board_id": "1"}]})",
           "missing field `path`"},
          {"create_pin", R"({"id": 1, "create_board_in": null, "recursive": null, "paths": []})",
           "invalid type: null, expected a boolean"},
      });
}

// Pairs come in ascending key order: the first wrong value by key is reported, and a wrong value
// before any absent key.
TEST(ActionEvents, ErrorOrder) {
  // In the first row title and id are both bad; id sorts before title, so -1 is reported although
  // title is written first. In the next, before sorts ahead of collection_id, so its 1 is reported
  // rather than "x". Absent keys follow another order, that of the struct fields: move_board lacks
  // collection_id, at and before, and collection_id is named, not at, which would sort first.
  // Likewise export_board with just a path reports id, not board_ids.
  check_fields(
      "action",
      {
          {"create_board", R"({"title": 5, "id": -1, "is_private": true, "collection_id": null})",
           "invalid value: integer `-1`, expected usize"},
          {"move_board",
           R"({"id": 1, "board_ids": [], "before": 1, "collection_id": "x", "at": 1})",
           "invalid type: integer `1`, expected a boolean"},
          {"move_board", R"({"id": 1, "board_ids": [], "collection_id": "x"})",
           "invalid digit found in string"},
          {"move_board", R"({"id": 1, "board_ids": []})", "missing field `collection_id`"},
          {"set_board_cover", R"({"pin_id": "3", "id": "x", "board_id": "y"})",
           "invalid digit found in string"},
          {"export_board", R"({"path": 3})", "invalid type: integer `3`, expected a string"},
          {"export_board", R"({"path": "x"})", "missing field `id`"},
      });
}

TEST(ActionEvents, ParamsMustBeAnObject) {
  // The outer params have no list form, unlike the pins inside paths: [1, ["5"]] holds what
  // delete_pin needs in field order and is still refused. A bare 7 does not stand for the id of
  // sync either. The messages carry the variant name, such as ActionEvent::Sync, not the method
  // name.
  check_fields(
      "action",
      {
          {"sync", R"("x")",
           "invalid type: string \"x\", expected struct variant ActionEvent::Sync"},
          {"sync", "7", "invalid type: integer `7`, expected struct variant ActionEvent::Sync"},
          {"delete_pin", R"([1, ["5"]])",
           "invalid type: sequence, expected struct variant ActionEvent::DeletePin"},
      });
}

}  // namespace
}  // namespace tuvel_core::rpc
