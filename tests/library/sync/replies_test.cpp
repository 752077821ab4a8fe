// The reply records of the sync job.
#include <gtest/gtest.h>

#include "base/json/engine.h"
#include "base/json/read_text.h"
#include "library/sync/replies/deleted_pin.h"
#include "library/sync/replies/remote_board.h"
#include "library/sync/replies/responses.h"

namespace tuvel_library::jobs::sync {
namespace {

namespace json = tuvel_base::json;
using tuvel_test::read_outcome;
using tuvel_test::read_text;

// The object is left open so that a caller can append fields before closing it. The id is given as
// a string on purpose, since ids are read from either a string or a number.
constexpr const char* kBoard =
    R"({"board_id": "5", "user_id": 1, "title": "t", "pin_count": null, "is_private": 3)";

// `extra` is empty or starts with a comma, because it continues the open board object; the two
// braces close the board and the reply. The "other" key checks that unknown keys are skipped.
std::string board_reply(std::string_view extra) {
  return std::string(R"({"other": [1], "board": )") + kBoard + std::string(extra) + "}}";
}

constexpr const char* kPin = R"({"pin_id": 1, "board_id": 2, "file_id": 3, "file": {"key": "k"},
                                 "media_type": 0, "created_at": 5, "is_private": 0})";

TEST(SyncReplies, BoardAndCover) {
  constexpr auto kReply = json::nested<BoardResponse>;
  auto bare = read_text(kReply, board_reply(""));
  ASSERT_TRUE(bare) << bare.error().message();
  // A null `pin_count` becomes 0, while the optional fields missing from the text stay empty.
  EXPECT_EQ(bare->board, (RemoteBoard{5, 1, "t", std::nullopt, std::nullopt, 0, 3, std::nullopt,
                                      std::nullopt}));
  // Each level can be absent on its own: a null extra gives no extra, an empty object gives an
  // extra without a cover, and a null `pin_id` gives a cover without a pin. In `[[7]]` the outer
  // array stands for the extra and the inner one for the cover, read by position.
  const std::pair<std::string, std::optional<BoardExtra>> extras[] = {
      {R"(, "extra": null)", std::nullopt},
      {R"(, "extra": {})", BoardExtra{}},
      {R"(, "extra": {"cover": {"pin_id": null}})", BoardExtra{BoardCover{}}},
      {R"(, "extra": {"cover": {"pin_id": "42"}})", BoardExtra{BoardCover{42}}},
      {R"(, "extra": [[7]])", BoardExtra{BoardCover{7}}},
  };
  for (const auto& [extra, expected] : extras) {
    auto r = read_text(kReply, board_reply(extra));
    ASSERT_TRUE(r) << extra << r.error().message();
    EXPECT_EQ(r->board.extra, expected) << extra;
  }
  // Since the base text already has `title` and `is_private`, the cases that append them repeat a
  // key. The repeat is accepted when its value fits, as with 2, and its value is still checked:
  // 40000 is above the i16 limit of 32767. `pin_count` may be null but must be present, and a
  // board given as an array needs all nine elements even when the last would be null.
  const std::pair<std::string, const char*> cases[] = {
      {board_reply(R"(, "extra": {"cover": {}})"), "missing field `pin_id`"},
      {board_reply(R"(, "is_private": "1")"), "invalid type: string \"1\", expected i16"},
      {board_reply(R"(, "is_private": 40000)"), "invalid value: integer `40000`, expected i16"},
      {board_reply(R"(, "is_private": 2)"), "ok"},
      {board_reply(R"(, "title": null)"), "invalid type: null, expected a string"},
      {board_reply(R"(, "seq": 1.5)"), "invalid type: floating point `1.5`, expected i32"},
      {board_reply(R"(, "extra": [])"), "invalid length 0, expected struct BoardExtra with 1 element"},
      {board_reply(R"(, "extra": {"cover": [1, 2]})"),
       "invalid length 2, expected fewer elements in array"},
      {R"({"board": {"board_id": 1, "user_id": 2, "title": "t", "is_private": 0}})",
       "missing field `pin_count`"},
      {"{}", "missing field `board`"},
      {"[]", "invalid length 0, expected struct BoardResponse with 1 element"},
      {R"("b")", "invalid type: string \"b\", expected struct BoardResponse"},
      {R"({"board": 5})", "invalid type: integer `5`, expected struct RemoteBoard"},
      {R"({"board": [1, 2, "t", null, null, 3, 0, null]})",
       "invalid length 8, expected struct RemoteBoard with 9 elements"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(read_outcome(kReply, text), outcome) << text;
  // The outer array is the reply and the inner one the board, so the sixth inner element, 3, is
  // its `pin_count`.
  auto array = read_text(kReply, R"([[1, 2, "t", null, null, 3, 0, null, null]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->board.pin_count, 3);
  auto no_optionals = read_text(kReply, std::string(R"({"board": )") + kBoard + "}}");
  ASSERT_TRUE(no_optionals);
  EXPECT_FALSE(no_optionals->board.seq || no_optionals->board.description ||
               no_optionals->board.category_id);
}

TEST(SyncReplies, Lists) {
  auto pins = read_text(json::nested<PinsResponse>,
                        std::string(R"({"pins": [)") + kPin + "," + kPin + "]}");
  ASSERT_TRUE(pins);
  EXPECT_EQ(pins->pins.size(), 2u);
  // One bad element fails the whole list: two complete pins come before the one without a
  // `board_id`, and the read still ends in that error.
  EXPECT_EQ(read_outcome(json::nested<PinsResponse>,
                         std::string(R"({"pins": [)") + kPin + R"(, {"pin_id": 1}]})"),
            "missing field `board_id`");
  EXPECT_EQ(read_outcome(json::nested<PinsResponse>, R"({"pins": {}})"),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(read_text(json::nested<CollectionsResponse>, R"({"collections": []})")
                ->collections.size(),
            0u);
  // The singular key is skipped as unknown, so the error names the key that was expected.
  EXPECT_EQ(read_outcome(json::nested<CollectionsResponse>, R"({"collection": []})"),
            "missing field `collections`");
  auto boards = read_text(json::nested<BoardsResponse>,
                          std::string(R"({"boards": [)") + kBoard + "}]}");
  ASSERT_TRUE(boards);
  EXPECT_EQ(boards->boards.at(0).board_id, 5);
  EXPECT_EQ(read_outcome(json::nested<BoardsResponse>, R"({"boards": null})"),
            "invalid type: null, expected a sequence");
  // Here `board_ids` is a string instead of an array, and the reply is still accepted.
  EXPECT_EQ(read_outcome(json::nested<CollectionResponse>,
                         R"({"collection": {"collection_id": 1, "user_id": 2, "title": "t",
                            "description": "d", "seq": 3, "created_at": 4, "board_ids": "1"}})"),
            "ok");
  EXPECT_EQ(read_outcome(json::nested<PinResponse>, std::string(R"({"pin": )") + kPin + "}"), "ok");
  // A null pin is an error in this reply, unlike the deleted pin reply tested below, where it
  // means no pin.
  EXPECT_EQ(read_outcome(json::nested<PinResponse>, R"({"pin": null})"),
            "invalid type: null, expected struct Pin");
}

TEST(SyncReplies, DeletedPins) {
  constexpr auto kReply = json::nested<DeletedPinResponse>;
  // A missing pin and a null one both read as no pin, so the reader needs no separate case for
  // either.
  EXPECT_EQ(read_text(kReply, "{}")->pin, std::nullopt);
  EXPECT_EQ(read_text(kReply, R"({"pin": null})")->pin, std::nullopt);
  // The id may be a string, but `deleted_at` may not, as the first error case below shows. The
  // third field can be left out of an object and is then empty.
  EXPECT_EQ(read_text(kReply, R"({"pin": {"pin_id": "4", "deleted_at": 9}})")->pin,
            (DeletedPin{4, 9, std::nullopt}));
  EXPECT_EQ(read_text(kReply, R"({"pin": [4, 9, "user_delete"]})")->pin,
            (DeletedPin{4, 9, "user_delete"}));
  // Position replaces names in an array, so `[4, 9]` is refused for its length although an object
  // with the same two fields is accepted. In `["x"]` the outer array passes as the reply, and the
  // error is about the pin inside it.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pin": {"pin_id": 4, "deleted_at": "9"}})", "invalid type: string \"9\", expected i64"},
      {R"({"pin": {"pin_id": 4}})", "missing field `deleted_at`"},
      {R"({"pin": [4, 9]})", "invalid length 2, expected struct DeletedPin with 3 elements"},
      {R"([])", "invalid length 0, expected struct DeletedPinResponse with 1 element"},
      {R"(["x"])", "invalid type: string \"x\", expected struct DeletedPin"},
      {R"(5)", "invalid type: integer `5`, expected struct DeletedPinResponse"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(read_outcome(kReply, text), outcome) << text;
}

}  // namespace
}  // namespace tuvel_library::jobs::sync
