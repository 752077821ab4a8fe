// The debug forms of the service's records: every field by name in declaration order, texts quoted
// and escaped, optional values as Some(...) or None, nested records in their own forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nuvolk/client/list_responses.h"
#include "nuvolk/models/auth.h"
#include "nuvolk/models/board.h"
#include "nuvolk/models/collection.h"
#include "nuvolk/models/pin.h"

namespace tuvel_nuvolk::models {
namespace {

struct Case {
  const char* what;
  std::string shown;
  std::string expected;
};

// A mismatch does not stop the loop, so one run reports each wrong form, with `what` telling them
// apart.
void expect_forms(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected) << c.what;
}

// Values are given by position and so depend on the declaration order of File. The quote inside
// the key exercises escaping.
File full_file() {
  return File{"farm2", "b", "k\"1", "image/png", 1234, 10, 20, 3, "dark"};
}
// In a raw literal the backslash is a real character, so the key k"1 is expected as k\"1. The
// strings below are joined from this one and kDefaultFile; both have to stay above their users,
// because objects at namespace scope are initialised from top to bottom within a file.
const std::string kFullFile =
    R"(File { farm: "farm2", bucket: "b", key: "k\"1", file_type: "image/png", )"
    R"(file_length: Some(1234), width: 10, height: 20, frames: 3, theme: Some("dark") })";
const std::string kDefaultFile =
    R"(File { farm: "farm1", bucket: "quarm", key: "k", file_type: "image/jpeg", )"
    R"(file_length: None, width: 480, height: 480, frames: 1, theme: None })";

// The first parenthesis after `Some` is text, but the next one ends the raw literal. The one that
// closes Some comes from the last piece.
const std::string kUser = R"(User { user_id: 7, urlname: "u", username: "n", avatar: Some()" +
                          kFullFile + ") }";
const std::string kBareUser = R"(User { user_id: 8, urlname: "v", username: "m", avatar: None })";

// Fields not set here appear in kBareBoard as they are by default: the counts as 0 and the
// optionals as None.
Board bare_board() {
  Board board;
  board.board_id = 9;
  board.user_id = 7;
  board.title = "t";
  return board;
}
const std::string kBareBoard =
    R"(Board { board_id: 9, user_id: 7, title: "t", description: None, category_id: None, )"
    "pin_count: 0, follow_count: 0, like_count: 0, user: None, pins: None, following: None, "
    "is_private: None, seq: None }";

// The unset media_type, created_at and is_private are plain numbers on a pin and print as 0. On a
// board is_private is optional and prints as None.
Pin bare_pin() { return Pin{.pin_id = 1, .board_id = 2, .file_id = 3, .file = File{.key = "k"}}; }
const std::string kBarePin =
    "Pin { pin_id: 1, board_id: 2, file_id: 3, file: " + kDefaultFile +
    ", media_type: 0, source: None, orig_source: None, link: None, raw_text: None, via: None, "
    "via_user_id: None, original: None, created_at: 0, is_private: 0, user: None, via_user: None, "
    "board: None, tags: None }";

TEST(RemoteDebugForms, PinsAndFiles) {
  // Neighbouring numbers differ, so two swapped fields would show in the text. raw_text ends in a
  // real newline, which has to come out as a backslash and an n. via_user has no avatar, which
  // puts a None inside a Some.
  const Pin full{.pin_id = 1,
                 .board_id = -2,
                 .file_id = 3,
                 .file = full_file(),
                 .media_type = 4,
                 .source = "s",
                 .orig_source = "o",
                 .link = "l",
                 .raw_text = "r\n",
                 .via = 5,
                 .via_user_id = 6,
                 .original = 7,
                 .created_at = 8,
                 .is_private = 1,
                 .user = User{7, "u", "n", full_file()},
                 .via_user = User{8, "v", "m", std::nullopt},
                 .board = bare_board(),
                 .tags = std::vector<std::string>{"a", "b"}};
  expect_forms({
      {"every file field set", full_file().debug(), kFullFile},
      {"file defaults", File{.key = "k"}.debug(), kDefaultFile},
      {"every pin field set", full.debug(),
       "Pin { pin_id: 1, board_id: -2, file_id: 3, file: " + kFullFile +
           R"(, media_type: 4, source: Some("s"), orig_source: Some("o"), link: Some("l"), )"
           R"(raw_text: Some("r\n"), via: Some(5), via_user_id: Some(6), original: Some(7), )"
           "created_at: 8, is_private: 1, user: Some(" + kUser + "), via_user: Some(" + kBareUser +
           "), board: Some(" + kBareBoard + R"(), tags: Some(["a", "b"]) })"},
      {"pin optionals absent", bare_pin().debug(), kBarePin},
  });
}

TEST(RemoteDebugForms, BoardsAndCollections) {
  Board full = bare_board();
  full.description = "d";
  full.category_id = "c";
  full.pin_count = 1;
  full.follow_count = 2;
  full.like_count = 3;
  full.user = User{7, "u", "n", full_file()};
  // Boards hold pins and pins hold boards, so each form has to call the other; the bare pin ends
  // the nesting here.
  full.pins = std::vector<Pin>{bare_pin()};
  full.following = true;
  // The largest value the field takes, expected as the number 255 and not as a character.
  full.is_private = 255;
  full.seq = -1;
  // The collection's title is t and a single backslash, shown doubled. Its empty description
  // prints as "" because that field is a plain text, not an optional.
  expect_forms({
      {"every board field set", full.debug(),
       R"(Board { board_id: 9, user_id: 7, title: "t", description: Some("d"), )"
       R"(category_id: Some("c"), pin_count: 1, follow_count: 2, like_count: 3, user: Some()" +
           kUser + "), pins: Some([" + kBarePin +
           "]), following: Some(true), is_private: Some(255), seq: Some(-1) }"},
      {"board optionals absent", bare_board().debug(), kBareBoard},
      {"collection", Collection{1, 2, "t\\", "", -3, 4, "7,8"}.debug(),
       R"(Collection { collection_id: 1, user_id: 2, title: "t\\", description: "", seq: -3, )"
       R"(created_at: 4, board_ids: "7,8" })"},
  });
}

TEST(RemoteDebugForms, ListReplies) {
  using client::BoardsResponse;
  using client::PinsResponse;
  // An empty list prints as [], not as None, since the list itself is not optional.
  expect_forms({
      {"boards", BoardsResponse{{bare_board(), bare_board()}}.debug(),
       "BoardsResponse { boards: [" + kBareBoard + ", " + kBareBoard + "] }"},
      {"no boards", BoardsResponse{}.debug(), "BoardsResponse { boards: [] }"},
      {"pins", PinsResponse{{bare_pin()}}.debug(), "PinsResponse { pins: [" + kBarePin + "] }"},
      {"no pins", PinsResponse{}.debug(), "PinsResponse { pins: [] }"},
  });
}

TEST(RemoteDebugForms, AccountShowsNoToken) {
  // The token texts occur nowhere in the expected form, so the exact comparison fails if either
  // one is printed. The email, in contrast, is shown in full.
  Auth auth;
  auth.access_token = "secret-access";
  auth.refresh_token = "secret-refresh";
  auth.user_id = 7;
  auth.urlname = "u";
  auth.username = "n";
  auth.email = "e@x";
  auth.avatar = File{.key = "k"};
  // Without a refresh token the form says None instead of a mask, so it still tells whether a
  // token is present.
  Auth bare;
  bare.access_token = "secret-access";
  expect_forms({
      {"signed in", auth.debug(),
       R"(Auth { access_token: "[masked]", refresh_token: Some("[masked]"), user_id: 7, )"
       R"(urlname: "u", username: "n", email: Some("e@x"), avatar: Some()" +
           kDefaultFile + ") }"},
      {"no refresh token", bare.debug(),
       R"(Auth { access_token: "[masked]", refresh_token: None, user_id: 0, urlname: "", )"
       R"(username: "", email: None, avatar: None })"},
  });
}

}  // namespace
}  // namespace tuvel_nuvolk::models
