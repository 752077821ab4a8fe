// The service's user, pin, board and collection records read from parsed replies.
#include <gtest/gtest.h>

#include "base/json/engine.h"
#include "base/json/read_text.h"
#include "fakes/test_log.h"
#include "nuvolk/models/board.h"
#include "nuvolk/models/collection.h"
#include "nuvolk/models/pin.h"
#include "nuvolk/models/user.h"

namespace tuvel_nuvolk::models {
namespace {

using tuvel_test::read_outcome;
using tuvel_test::read_text;

// The readers handed to read_text, which gives the record or an error, and to read_outcome, which
// gives "ok" or the error's message.
constexpr auto kRecordsUser = json::nested<User>;
constexpr auto kPin = json::nested<Pin>;
constexpr auto kBoard = json::nested<Board>;
constexpr auto kCollection = json::nested<Collection>;

// A pin object with the required members, `extra` members spliced in after them.
std::string pin_with(std::string_view extra = "") {
  // The object is left open here and closed on return, so that more members can follow. A key
  // given again in `extra` overrides the one written here, because parsed objects keep the last:
  // with `"pin_id": "123"` the text holds pin_id twice and the second is read.
  std::string text = R"({"pin_id": 1, "board_id": 2, "file_id": 3, "file": {"key": "k"},
                         "media_type": 0, "created_at": 5, "is_private": 0)";
  // The comma is added only when a member follows, as JSON allows none before the closing brace.
  if (!extra.empty()) text += std::string(", ") + std::string(extra);
  return text + "}";
}

// Holds just the six members a board must have, so the unmodified text is also the smallest object
// that reads. As with pins, a repeated key in `extra` wins over the one here.
std::string board_with(std::string_view extra = "") {
  std::string text = R"({"board_id": 1, "user_id": 2, "title": "t", "pin_count": 3,
                         "follow_count": 4, "like_count": 5)";
  if (!extra.empty()) text += std::string(", ") + std::string(extra);
  return text + "}";
}

// All seven fields are present because a collection has no optional ones.
std::string collection_with(std::string_view member) {
  std::string text = R"({"collection_id": 1, "user_id": 2, "title": "t", "description": "d",
                         "seq": 3, "created_at": 4, "board_ids": "7,8")";
  // `member` replaces the member of the same key (parsed objects keep the last one).
  if (!member.empty()) text += std::string(", ") + std::string(member);
  return text + "}";
}

TEST(RemoteUser, Forms) {
  auto user =
      read_text(kRecordsUser, R"({"user_id": "42", "urlname": "u", "username": "n", "x": [1]})");
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, (User{42, "u", "n", std::nullopt}));
  // The array form gives the same record, with null holding the avatar's place.
  EXPECT_EQ(*read_text(kRecordsUser, R"([42, "u", "n", null])"), *user);
  auto with_avatar = read_text(kRecordsUser, R"([1, "u", "n", {"key": "a", "width": "7"}])");
  ASSERT_TRUE(with_avatar);
  // The nested file keeps its own lenient width rule: the text "7" is read as 7.
  EXPECT_EQ(with_avatar->avatar->width, 7);

  // Member names are case-sensitive, so `User_id` counts as absent. Fields are read in declaration
  // order and the first failure is reported: with urlname 5 and username 7 the message names 5. An
  // array needs all four elements, even for the optional avatar, so three are too few and five too
  // many.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"user_id": 42.0, "urlname": "u", "username": "n"})", "ok"},
      {R"({"user_id": "4 2", "urlname": "u", "username": "n"})", "invalid digit found in string"},
      {R"({"User_id": 1, "urlname": "u", "username": "n"})", "missing field `user_id`"},
      {"{}", "missing field `user_id`"},
      {R"({"user_id": 1})", "missing field `urlname`"},
      {R"({"user_id": 1, "urlname": 5, "username": 7})",
       "invalid type: integer `5`, expected a string"},
      {R"([1, "u", "n"])", "invalid length 3, expected struct User with 4 elements"},
      {"[]", "invalid length 0, expected struct User with 4 elements"},
      {R"([1, "u", "n", null, 5])", "invalid length 5, expected fewer elements in array"},
      {R"("someone")", "invalid type: string \"someone\", expected struct User"},
      {R"({"user_id": 1, "urlname": "u", "username": "n", "avatar": {}})", "missing field `key`"},
  };
  for (const auto& [text, outcome] : cases)
    EXPECT_EQ(read_outcome(kRecordsUser, text), outcome) << text;
  // A user_id of the wrong kind, or past the signed 64-bit range, reads as 0 without an error; in
  // the table above, text that is no number does fail.
  for (const char* id : {"null", "true", "1.5", "18446744073709551615"}) {
    auto u = read_text(kRecordsUser,
                       std::string(R"({"urlname": "u", "username": "n", "user_id": )") + id + "}");
    ASSERT_TRUE(u) << id;
    EXPECT_EQ(u->user_id, 0) << id;
  }
}

TEST(RemotePin, RequiredAndOptionalFields) {
  auto bare = read_text(kPin, pin_with());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->pin_id, 1);
  EXPECT_EQ(bare->file.key, "k");
  EXPECT_EQ(bare->file.farm, "farm1");
  // One check covers all the optionals: if any were filled from a text that lacks them, the whole
  // expression would be true.
  EXPECT_FALSE(bare->tags || bare->user || bare->via_user || bare->board || bare->source ||
               bare->orig_source || bare->link || bare->raw_text || bare->via || bare->via_user_id ||
               bare->original);

  // The created_at at the end repeats the one from pin_with, so the result is 1600000000 and not
  // 5; it also shows that quoted digits are accepted there.
  auto full = read_text(kPin, pin_with(R"("tags": ["a", "b"], "via": 9, "via_user_id": null,
      "link": "https://l.example", "user": {"user_id": 3, "urlname": "u", "username": "n"},
      "board": {"board_id": "2", "user_id": 3, "title": "b", "pin_count": 1, "follow_count": 0,
                "like_count": 0, "pins": []}, "created_at": "1600000000")"));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full->via, 9);
  EXPECT_EQ(full->via_user_id, std::nullopt);
  EXPECT_EQ(full->user->user_id, 3);
  EXPECT_EQ(full->board->board_id, 2);
  // An empty list in the reply is a present, empty vector, distinct from the absent pins of a
  // board that has no such member.
  EXPECT_EQ(full->board->pins, std::vector<Pin>{});
  EXPECT_EQ(full->created_at, 1600000000);

  // Number fields follow two rules. pin_id and file_id accept quoted digits, with a message of its
  // own for empty text, while via, media_type and is_private take bare integers. 3000000000 is
  // refused for media_type because i32 ends at 2147483647. Arrays need exactly 18 elements, so 17
  // and 19 fail, yet the file nested in one may itself be a three-element array.
  const std::pair<std::string, const char*> cases[] = {
      {pin_with(R"("pin_id": "123")"), "ok"},
      {pin_with(R"("pin_id": "12a")"), "invalid digit found in string"},
      {pin_with(R"("file_id": "")"), "cannot parse integer from empty string"},
      {pin_with(R"("via": "5")"), "invalid type: string \"5\", expected i64"},
      {pin_with(R"("file": null)"), "invalid type: null, expected struct File"},
      {pin_with(R"("media_type": 3000000000)"), "invalid value: integer `3000000000`, expected i32"},
      {pin_with(R"("media_type": "1")"), "invalid type: string \"1\", expected i32"},
      {pin_with(R"("is_private": true)"), "invalid type: boolean `true`, expected i32"},
      {pin_with(R"("source": {})"), "invalid type: map, expected a string"},
      {pin_with(R"("tags": [1])"), "invalid type: integer `1`, expected a string"},
      {pin_with(R"("tags": "a")"), "invalid type: string \"a\", expected a sequence"},
      {pin_with(R"("user": "u")"), "invalid type: string \"u\", expected struct User"},
      {R"({"pin_id": 1, "board_id": 2, "file_id": 3, "file": {"key": "k"}})",
       "missing field `media_type`"},
      {"[1, 2, 3, {\"key\": \"k\"}, 0, null, null, null, null, null, null, null, 5, 0, null, null, "
       "null]",
       "invalid length 17, expected struct Pin with 18 elements"},
      {"[1, 2, 3, [\"f\", \"b\", \"k\"], 0, null, null, null, null, null, null, null, 5, 0, null, "
       "null, null, null]",
       "ok"},
      {"[1, 2, 3, {\"key\": \"k\"}, 0, null, null, null, null, null, null, null, 5, 0, null, null, "
       "null, null, 0]",
       "invalid length 19, expected fewer elements in array"},
      {"3", "invalid type: integer `3`, expected struct Pin"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(read_outcome(kPin, text), outcome) << text;
  for (const char* id : {"null", "1.5", "true"}) {
    // pin_with already sets created_at to 5, so a 0 proves that the odd value was read and turned
    // into 0.
    EXPECT_EQ(read_text(kPin, pin_with(std::string(R"("created_at": )") + id))->created_at, 0);
  }
}

TEST(RemotePin, FilesInsideReplies) {
  // Replaces the pin's file with the given JSON and hands back either the file or the message of
  // the whole pin's failure, so a bad file is seen to fail the pin around it.
  auto file = [](std::string_view member) {
    auto p = read_text(kPin, pin_with(std::string(R"("file": )") + std::string(member)));
    return p ? std::expected<File, std::string>(p->file)
             : std::expected<File, std::string>(std::unexpect, p.error().message());
  };
  // Has to come before the reads below, so that the message checked after the loop lands in the
  // test log.
  tuvel_test::use_test_log();
  // Two entries give 1 for different reasons: "wide" is no number and falls back to 1, while
  // 4294967297 is 2^32 + 1 and keeps its low 32 bits. By the same cut 4294967295 becomes -1.
  const std::pair<const char*, std::int32_t> widths[] = {
      {"null", 0}, {R"("800")", 800}, {R"("wide")", 1}, {"4294967297", 1}, {"12.5", 0},
      {"4294967295", -1}};
  for (const auto& [width, expected] : widths) {
    auto f = file(std::string(R"({"key": "k", "width": )") + width + "}");
    ASSERT_TRUE(f) << width;
    EXPECT_EQ(f->width, expected) << width;
  }
  // The fallback for "wide" is silent to the caller, and the log is the one place where it leaves
  // a trace.
  EXPECT_NE(tuvel_test::test_log_text().find("invalid i32 value: invalid digit found in string"),
            std::string::npos);
  // Unlike width, file_length is strict: quoted digits and values beyond i32 fail the read, and
  // just null or absence leaves it empty.
  EXPECT_EQ(file(R"({"key": "k", "file_length": "1024"})").error(),
            "invalid type: string \"1024\", expected i32");
  EXPECT_EQ(file(R"({"key": "k", "file_length": 3000000000})").error(),
            "invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(file(R"({"key": "k", "file_length": null})")->file_length, std::nullopt);
  // The JSON key is `type`. A member called `file_type` is treated as unknown, so the default
  // stays.
  EXPECT_EQ(file(R"({"key": "k", "file_type": "image/png"})")->file_type, "image/jpeg");
  EXPECT_EQ(file(R"({"key": "k", "type": "image/png"})")->file_type, "image/png");
  EXPECT_EQ(file(R"(["f", "b"])").error(), "invalid length 2, expected struct File with 9 elements");
  // A file inside a pin reports surplus elements in these words; one read directly says "expected
  // 9 elements in sequence", as the file tests show.
  EXPECT_EQ(file(R"(["f", "b", "k", "t", null, 1, 2, 3, null, "x"])").error(),
            "invalid length 10, expected fewer elements in array");
  EXPECT_EQ(file(R"({"key": "first", "key": "second"})")->key, "second");
}

TEST(RemoteBoard, Fields) {
  // The unknown member holds an object with a list, which must be skipped as a whole.
  auto bare = read_text(kBoard, board_with(R"("extra": {"anything": [1, 2]})"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->description || bare->category_id || bare->user || bare->pins ||
               bare->following || bare->is_private || bare->seq);
  // is_private is a number from 0 to 255, so 255 reads while 256 and -1 do not, and true is no
  // substitute; following is the reverse and takes a boolean, not 1. The object without title also
  // lacks like_count, but title comes first in field order and is the one named. Arrays need all
  // 13 elements, with null for the empty optionals.
  const std::pair<std::string, const char*> cases[] = {
      {board_with(R"("board_id": "123")"), "ok"},
      {board_with(R"("pin_count": "12a")"), "invalid digit found in string"},
      {board_with(R"("is_private": 255)"), "ok"},
      {board_with(R"("is_private": 256)"), "invalid value: integer `256`, expected u8"},
      {board_with(R"("is_private": -1)"), "invalid value: integer `-1`, expected u8"},
      {board_with(R"("is_private": "1")"), "invalid type: string \"1\", expected u8"},
      {board_with(R"("is_private": true)"), "invalid type: boolean `true`, expected u8"},
      {board_with(R"("following": 1)"), "invalid type: integer `1`, expected a boolean"},
      {board_with(R"("seq": 3000000000)"), "invalid value: integer `3000000000`, expected i32"},
      {board_with(R"("title": null)"), "invalid type: null, expected a string"},
      {board_with(R"("category_id": 5)"), "invalid type: integer `5`, expected a string"},
      {board_with(R"("pins": [{}])"), "missing field `pin_id`"},
      {R"({"board_id": 1, "user_id": 2, "title": "t", "pin_count": 3, "follow_count": 4})",
       "missing field `like_count`"},
      {R"({"board_id": 1, "user_id": 2, "pin_count": 3, "follow_count": 4})",
       "missing field `title`"},
      {R"([1, 2, "t", null, null, 3, 4, 5, null, null, null, null])",
       "invalid length 12, expected struct Board with 13 elements"},
      {R"([1, 2, "t", null, null, 3, 4, 5, null, null, null, null, 7])", "ok"},
      {R"([1, 2, "t", null, null, 3, 4, 5, null, null, null, null, 7, 8])",
       "invalid length 14, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Board"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(read_outcome(kBoard, text), outcome) << text;
  EXPECT_EQ(read_text(kBoard, board_with(R"("is_private": null)"))->is_private, std::nullopt);
  EXPECT_EQ(read_text(kBoard, board_with(R"("following": true)"))->following, true);
  for (const char* id : {"null", "1.5", "true"}) {
    // board_with sets like_count to 5, so reading 0 shows that the later member replaced it and
    // that its value was not an integer the field could use.
    EXPECT_EQ(read_text(kBoard, board_with(std::string(R"("like_count": )") + id))->like_count, 0);
  }
}

TEST(RemoteCollection, Fields) {
  // board_ids is one text, "7,8" by default here, and an empty text is a valid value for it.
  auto c = read_text(kCollection, collection_with(R"("board_ids": "")"));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Collection{1, 2, "t", "d", 3, 4, ""}));
  // The two ids are lenient, so quoted digits and null read without an error. seq and created_at
  // are strict: a quoted created_at fails here although a pin accepts one. description is a
  // required text, unlike a board's, so null is an error.
  const std::pair<std::string, const char*> cases[] = {
      {collection_with(R"("collection_id": "9")"), "ok"},
      {collection_with(R"("user_id": null)"), "ok"},
      {collection_with(R"("seq": "3")"), "invalid type: string \"3\", expected i32"},
      {collection_with(R"("created_at": "4")"), "invalid type: string \"4\", expected i64"},
      {collection_with(R"("created_at": null)"), "invalid type: null, expected i64"},
      {collection_with(R"("description": null)"), "invalid type: null, expected a string"},
      {collection_with(R"("board_ids": [1, 2])"), "invalid type: sequence, expected a string"},
      {R"({"collection_id": 1, "user_id": 2, "title": "t", "description": "d", "seq": 3,
          "created_at": 4})",
       "missing field `board_ids`"},
      {R"([1, 2, "t", "d", 3, 4])", "invalid length 6, expected struct Collection with 7 elements"},
      {R"([1, 2, "t", "d", 3, 4, "", 5])", "invalid length 8, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct Collection"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(read_outcome(kCollection, text), outcome) << text;
  }
}

}  // namespace
}  // namespace tuvel_nuvolk::models
