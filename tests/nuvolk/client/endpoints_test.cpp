// Every endpoint against the fake service: the request it makes and the records its reply holds;
// the pin upload.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "nuvolk/client/client_fixture.h"
#include "nuvolk/client/list_responses.h"
#include "nuvolk/models/collection.h"

namespace tuvel_nuvolk::client {
namespace {

namespace json = tuvel_base::json;
namespace fake = tuvel_test::service;
using Opt = std::optional<std::string>;
using Tags = std::optional<std::vector<std::string>>;

// A small account is set up in the fake service and then used to check both directions of each
// endpoint: the request as it was sent and the records read from the reply. One test walks a table
// of calls and compares the last request received. Another reads replies into the model types and
// relies on the order in which the records were added. The upload tests build on the same account
// and add a temporary folder for the files they send.
class EndpointsTest : public ::testing::Test, public testing::ClientFixture {
 protected:
  // The order matters to the tests that read lists: "Cats" is older than "Dogs", and pin_ is older
  // than other_pin_. Both pins lie on board_, which gives it a pin count of 2.
  EndpointsTest() {
    board_ = service_.add_board(fake::Board{.title = "Cats"});
    other_board_ = service_.add_board(fake::Board{.title = "Dogs"});
    pin_ = service_.add_pin(fake::Pin{.board_id = board_, .raw_text = "a cat", .tags = {"x"}});
    other_pin_ = service_.add_pin(fake::Pin{.board_id = board_});
    collection_ = service_.add_collection(fake::Collection{.title = "C", .board_ids = {board_}});
  }
  std::int64_t board_, other_board_, pin_, other_pin_, collection_;
};

// The member `key` of a reply object.
json::Value member(const ApiResult& reply, std::string_view key) {
  // A failed reply, a reply that is not an object and a missing member all end as a JSON null, so
  // callers can pass a reply on without testing it first.
  const json::Object* object = reply ? reply->if_object() : nullptr;
  const json::Value* value = object ? object->find(key) : nullptr;
  return value ? *value : json::Value();
}

// The request is checked even where the service refuses the call, because what was sent is the
// client's part.
TEST_F(EndpointsTest, EachCallsItsPathWithItsFields) {
  const Client c = client(signed_in());
  const std::string b = std::to_string(board_);
  const std::string p = std::to_string(pin_);
  const std::string col = std::to_string(collection_);
  struct Case {
    std::function<ApiResult()> call;
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
    // False for calls the service is expected to refuse, such as an unknown board or a second
    // delete.
    bool ok = true;
  };
  // Rows run in order on the same records, so the deletions come last and a repeated one must
  // fail. For user pins the flag chooses the parameter: 500 with true sends "max=500", 123 with
  // false sends "since=123", and an id lookup with neither sends "since=0". A cover of -1 becomes
  // a DELETE, while -2 is sent like an ordinary id. Empty lists differ: no tags sends no field at
  // all, but an empty list of a collection's boards sends "board_ids=", and leaving that argument
  // out sends nothing.
  const Case cases[] = {
      {[&] { return c.get_user_boards(UserKey::id(42), {}, 100); }, "GET",
       "/users/42/raw_boards?limit=100", ""},
      {[&] { return c.get_user_boards(UserKey::urlname("anna"), {}, {}); }, "GET", "/anna/", ""},
      {[&] { return c.get_user_pins(UserKey::id(42), {}, 100, false); }, "GET",
       "/users/42/raw_pins?since=0&limit=100&file=true", ""},
      {[&] { return c.get_user_pins(UserKey::id(42), 500, 100, true); }, "GET",
       "/users/42/raw_pins?max=500&limit=100&file=true", ""},
      {[&] { return c.get_user_pins(UserKey::urlname("anna"), 123, {}, false); }, "GET",
       "/anna/pins?since=123&file=true", ""},
      {[&] { return c.get_user_likes(UserKey::id(42), 3, {}); }, "GET", "/users/42/likes?max=3",
       ""},
      {[&] { return c.get_user_likes(UserKey::urlname("anna"), {}, {}); }, "GET", "/anna/likes",
       ""},
      {[&] { return c.get_all_pins({}, 5); }, "GET", "/all?limit=5", ""},
      {[&] { return c.get_home_pins({}, {}); }, "GET", "/", ""},
      {[&] { return c.get_explore("cats & dogs", {}, {}); }, "GET",
       "/explore/cats%20%26%20dogs/", ""},
      {[&] { return c.get_board_pins(board_, {}, 1); }, "GET", "/boards/" + b + "/pins?limit=1",
       ""},
      {[&] { return c.get_current_user_boards(); }, "GET", "/last_boards", ""},
      {[&] { return c.get_pin(pin_); }, "GET", "/pins/" + p + "/raw", ""},
      {[&] { return c.get_deleted_pin(12); }, "GET", "/pins/deleted?pin_id=12", ""},
      {[&] { return c.get_board(board_); }, "GET", "/boards/" + b + "/", ""},
      {[&] { return c.get_board(-5); }, "GET", "/boards/-5/", "", false},
      {[&] { return c.get_deleted_board(board_); }, "GET", "/boards/deleted?board_id=" + b, ""},
      {[&] { return c.get_user_by_urlname("a/b"); }, "GET", "/a%2Fb/profile", "", false},
      {[&] { return c.get_user_by_urlname("anna"); }, "GET", "/anna/profile", ""},
      {[&] { return c.get_user_collections(42); }, "GET", "/users/42/collections", ""},
      {[&] { return c.get_collection(collection_); }, "GET", "/collections/" + col + "/", ""},
      {[&] { return c.follow_board(board_); }, "POST", "/boards/" + b + "/follow", ""},
      {[&] { return c.unfollow_board(board_); }, "POST", "/boards/" + b + "/unfollow", ""},
      {[&] { return c.follow_user(7); }, "POST", "/users/7/follow", ""},
      {[&] { return c.unfollow_user(7); }, "POST", "/users/7/unfollow", ""},
      {[&] { return c.create_board("My board", false, {}, {}); }, "POST", "/boards/",
       "title=My+board&is_private=false"},
      {[&] { return c.create_board("T", true, "d", "art"); }, "POST", "/boards/",
       "title=T&is_private=true&description=d&category=art"},
      {[&] { return c.update_board(board_, {}, {}, {}, 1); }, "POST", "/boards/" + b + "/",
       "is_private=1"},
      {[&] { return c.update_board(board_, {}, {}, {}, {}); }, "POST", "/boards/" + b + "/", ""},
      {[&] { return c.update_pin(pin_, {}, {}, {}, Tags({"a", "b"})); }, "POST",
       "/pins/" + p + "/", "tags%5B0%5D=a&tags%5B1%5D=b"},
      {[&] { return c.update_pin(pin_, {}, {}, {}, Tags(std::vector<std::string>{})); }, "POST",
       "/pins/" + p + "/", ""},
      {[&] { return c.update_pin(pin_, board_, "t x", "http://l.example/?a=1", {}); }, "POST",
       "/pins/" + p + "/", "board_id=" + b + "&text=t+x&link=http%3A%2F%2Fl.example%2F%3Fa%3D1"},
      {[&] { return c.move_pin(pin_, {}); }, "POST", "/pins/" + p + "/", "move_only=true"},
      {[&] { return c.move_pin(pin_, board_); }, "POST", "/pins/" + p + "/",
       "board_id=" + b + "&move_only=true"},
      {[&] { return c.set_board_cover(board_, pin_); }, "POST", "/boards/" + b + "/board-cover",
       "pin_id=" + p},
      {[&] { return c.set_board_cover(board_, -1); }, "DELETE", "/boards/" + b + "/board-cover",
       ""},
      {[&] { return c.set_board_cover(board_, -2); }, "POST", "/boards/" + b + "/board-cover",
       "pin_id=-2", false},
      {[&] { return c.reorder_boards({3, 1, 2}); }, "POST", "/boards/sort", "ids=3%2C1%2C2"},
      {[&] { return c.reorder_boards({}); }, "POST", "/boards/sort", "ids="},
      {[&] { return c.create_collection("C2", "d"); }, "POST", "/collections/",
       "title=C2&description=d"},
      {[&] { return c.update_collection(collection_, {}, {}, std::vector<std::int64_t>{}, {}); },
       "POST", "/collections/" + col + "/", "board_ids="},
      {[&] { return c.update_collection(collection_, "N", {}, std::vector<std::int64_t>{4, 5}, 2); },
       "POST", "/collections/" + col + "/", "title=N&board_ids=4%2C5&seq=2"},
      {[&] { return c.update_collection(collection_, {}, {}, {}, {}); }, "POST",
       "/collections/" + col + "/", ""},
      {[&] { return c.delete_pin(other_pin_); }, "DELETE",
       "/pins/" + std::to_string(other_pin_) + "/", ""},
      {[&] { return c.delete_board(other_board_); }, "DELETE",
       "/boards/" + std::to_string(other_board_) + "/", ""},
      {[&] { return c.delete_collection(collection_); }, "DELETE", "/collections/" + col + "/", ""},
      {[&] { return c.delete_collection(collection_); }, "DELETE", "/collections/" + col + "/", "",
       false},
  };
  for (const Case& k : cases) {
    const ApiResult r = k.call();
    // The last request belongs to this row because no call in the table needs a refresh, which
    // would add requests of its own.
    const tuvel_test::net::ReceivedRequest seen = service_.requests().back();
    EXPECT_EQ(seen.method + " " + seen.target, k.method + " " + k.target);
    EXPECT_EQ(seen.body, k.body) << k.target;
    EXPECT_EQ(bool(r), k.ok) << k.target << ": " << (r ? "" : r.error().text());
    // Holds for an empty body too, as when a board is followed.
    if (k.method == "POST") {
      EXPECT_EQ(*seen.header("content-type"), "application/x-www-form-urlencoded") << k.target;
    }
  }
  // pin_ has outlived the deletions above and still lies on the only board that the rows name for
  // it.
  EXPECT_EQ(service_.pin(pin_)->board_id, board_);
}

// Reads the replies into the client's types, so a member whose name or type differs between the
// two sides fails here.
TEST_F(EndpointsTest, RepliesHoldTheServicesRecords) {
  const Client c = client(signed_in());
  auto boards = BoardsResponse::deserialize(*c.get_user_boards(UserKey::id(42), {}, 100));
  ASSERT_TRUE(boards) << boards.error().message();
  // The two boards added by the fixture and the account's default one. The newest comes first, so
  // "Cats" stands at index 1 between "Dogs" and the default board.
  ASSERT_EQ(boards->boards.size(), 3u);
  EXPECT_EQ(boards->boards[2].is_private, 2);  // the default board, oldest
  EXPECT_EQ(boards->boards[1].board_id, board_);
  EXPECT_EQ(boards->boards[1].pin_count, 2);

  // Without a position the list starts from the oldest pin, so a limit of 1 yields pin_.
  auto pins = PinsResponse::deserialize(*c.get_user_pins(UserKey::id(42), {}, 1, false));
  ASSERT_TRUE(pins) << pins.error().message();
  ASSERT_EQ(pins->pins.size(), 1u);
  EXPECT_EQ(pins->pins[0].pin_id, pin_);
  EXPECT_EQ(pins->pins[0].board_id, board_);
  EXPECT_EQ(pins->pins[0].raw_text, "a cat");
  EXPECT_EQ(pins->pins[0].tags, std::vector<std::string>{"x"});
  // Continuing from pin_ returns only other_pin_: the pin named as the position is not included,
  // so paging with the last id seen repeats nothing.
  auto after = PinsResponse::deserialize(*c.get_user_pins(UserKey::id(42), pin_, 10, false));
  ASSERT_TRUE(after);
  ASSERT_EQ(after->pins.size(), 1u);
  EXPECT_EQ(after->pins[0].pin_id, other_pin_);

  auto pin = models::Pin::deserialize(member(c.get_pin(pin_), "pin"));
  ASSERT_TRUE(pin) << pin.error().message();
  EXPECT_EQ(pin->file.key, "key-" + std::to_string(pin->file_id));
  auto board = models::Board::deserialize(member(c.get_board(board_), "board"));
  ASSERT_TRUE(board) << board.error().message();
  EXPECT_EQ(board->title, "Cats");
  auto created = models::Board::deserialize(member(c.create_board("New", true, {}, {}), "board"));
  ASSERT_TRUE(created);
  // The request carries is_private as "true", but the record that comes back holds the number 1.
  EXPECT_EQ(created->is_private, 1);
  auto collection =
      models::Collection::deserialize(member(c.get_collection(collection_), "collection"));
  ASSERT_TRUE(collection) << collection.error().message();
  // The record keeps its board ids as one string, so a collection with a single board holds just
  // that number.
  EXPECT_EQ(collection->board_ids, std::to_string(board_));
  EXPECT_TRUE(models::Collection::deserialize(
      member(c.create_collection("C2", {}), "collection")));

  // A deleted pin can be looked up in two ways: its deletion record gives the reason, while the
  // ordinary request answers not found. For a pin that still exists the deletion record is null.
  ASSERT_TRUE(c.delete_pin(other_pin_));
  const json::Value gone = member(c.get_deleted_pin(other_pin_), "pin");
  // Must hold before the next line, which dereferences the object.
  ASSERT_TRUE(gone.if_object());
  EXPECT_EQ(*gone.if_object()->find("reason")->if_string(), "user_delete");
  EXPECT_TRUE(member(c.get_deleted_pin(pin_), "pin").is_null());
  EXPECT_TRUE(c.get_pin(other_pin_).error().is_not_found());
}

// Adds a folder for the files to send, made anew for each test and emptied with it.
class UploadTest : public EndpointsTest {
 protected:
  UploadTest() { std::filesystem::create_directories(folder_); }
  ~UploadTest() override { std::filesystem::remove_all(folder_); }
  // Writes the bytes and returns the full path. The stream is a temporary, closed at the end of
  // its statement, so the file is complete before the client opens it.
  std::string file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Initialised before the constructor's body runs, which needs it to create the folder. The
  // process id keeps test programs running at the same time apart, and the folder's name is
  // distinctive enough to search for in a request.
  std::filesystem::path folder_ = std::filesystem::temp_directory_path() /
                                  ("tuvel-upload-" + std::to_string(::getpid())) / "private dir";
};

// Covers a full set of fields first and then an upload that has none.
TEST_F(UploadTest, SendsTheFileUnderItsBaseNameAndTheFieldsInOrder) {
  const Client c = client(signed_in());
  // The length is given because the bytes hold a zero: 4 + 1 + 5 = 10. Without it the string would
  // end after "jpeg".
  const std::string path = file("photo.JPG", std::string("jpeg\0bytes", 10));
  auto reply = c.create_pin(board_, "text", Tags({"a", "b"}), "http://l.example", path);
  ASSERT_TRUE(reply) << reply.error().text();
  auto pin = models::Pin::deserialize(member(reply, "pin"));
  ASSERT_TRUE(pin) << pin.error().message();
  EXPECT_EQ(pin->board_id, board_);
  EXPECT_EQ(pin->tags, (std::vector<std::string>{"a", "b"}));
  const fake::Upload upload = service_.uploads().back();
  EXPECT_EQ(upload.file_name, "photo.JPG");
  // The upper-case extension "JPG" is recognised as well.
  EXPECT_EQ(upload.content_type, "image/jpeg");
  EXPECT_EQ(upload.bytes, std::string("jpeg\0bytes", 10));
  // The order is part of the check, and it is not that of the arguments: the link goes before the
  // tags, which are numbered from 0.
  EXPECT_EQ(upload.fields, (tuvel_test::net::Fields{{"board_id", std::to_string(board_)},
                                                    {"text", "text"},
                                                    {"link", "http://l.example"},
                                                    {"tags[0]", "a"},
                                                    {"tags[1]", "b"}}));
  const auto seen = service_.requests().back();
  // Only the base name may leave the machine, not the folder the file lies in.
  EXPECT_EQ(seen.body.find(folder_.string()), std::string::npos);
  EXPECT_TRUE(seen.header("authorization")->starts_with("Bearer "));

  // An extension with no known type falls back to the general one, and an empty list of tags adds
  // no field.
  ASSERT_TRUE(c.create_pin({}, {}, Tags(std::vector<std::string>{}), {}, file("data.xyz", "x")));
  EXPECT_EQ(service_.uploads().back().content_type, "application/octet-stream");
  EXPECT_TRUE(service_.uploads().back().fields.empty());
}

// Goes through a refusal that is repaired, one that is returned and a file that cannot be opened.
TEST_F(UploadTest, RefusalsAndLocalFailures) {
  const Client c = client(signed_in());
  const std::string path = file("a.png", "png");
  service_.refuse("POST", "/pins/", 403, "Token expired");
  ASSERT_TRUE(c.create_pin({}, {}, {}, {}, path));
  // An upload follows the same rule as other calls: the refused attempt, one refresh, then one
  // repeat.
  EXPECT_EQ(service_.count("POST", "/pins/"), 2u);
  EXPECT_EQ(service_.refreshes(), 1u);
  // The repeat must send the file again from its start, not from where the first attempt stopped
  // reading.
  EXPECT_EQ(service_.uploads().back().bytes, "png");

  // The message speaks of the token, but the service's own code 401 is not the one that leads to a
  // refresh.
  service_.refuse("POST", "/pins/", 401, "Token expired");
  EXPECT_EQ(c.create_pin({}, {}, {}, {}, path).error().text(), "api error: 401, Token expired");

  // A missing file is noticed before anything is sent, so the count must stay the same.
  const std::size_t sent = service_.requests().size();
  auto missing = c.create_pin({}, {}, {}, {}, (folder_ / "missing.jpg").string());
  ASSERT_FALSE(missing);
  // The kind lets a caller tell a local file error from a refusal by the service, without
  // comparing texts.
  EXPECT_EQ(missing.error().kind(), ApiError::Kind::Io);
  EXPECT_EQ(missing.error().text(), "io error: No such file or directory (os error 2)");
  EXPECT_EQ(service_.requests().size(), sent);
}

}  // namespace
}  // namespace tuvel_nuvolk::client
