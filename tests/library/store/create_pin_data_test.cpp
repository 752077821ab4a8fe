/*
 * Checks the pin data record as it is built from a path, read from JSON, refused with exact error
 * texts, and written back. Reads go through `json::nested<CreatePinData>`, writes through
 * `to_json`, and `deserialize` closes the circle on the written value. A record made by
 * `from_path` and then filled in by hand serves as the expected value, compared whole with `==`.
 * Key order, number forms and error texts are compared literally, so changing them breaks these
 * tests.
 */
#include "library/store/create_pin_data.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "base/json/read_text.h"
#include "base/json/write.h"

namespace tuvel_library::models {
namespace {

using tuvel_test::read_outcome;
using tuvel_test::read_text;

TEST(CreatePinData, IsRemote) {
  const std::pair<const char*, bool> paths[] = {
      {"http://x/a.jpg", true}, {"https://", true}, {"HTTP://x/a.jpg", false},
      {"https:/x", false},      {"", false},        {"C:/http://x", false},
  };
  for (const auto& [path, remote] : paths) {
    EXPECT_EQ(CreatePinData::from_path(path, std::nullopt).is_remote(), remote) << path;
  }
}

TEST(CreatePinData, ReadsObjectAndArrayForms) {
  const CreatePinData bare = CreatePinData::from_path("a.jpg", std::nullopt);
  // Keys left out take the same defaults that `from_path` gives, and the unknown key `extra` is
  // skipped with its value.
  auto only_path = read_text(json::nested<CreatePinData>, R"({"path": "a.jpg", "extra": [1]})");
  ASSERT_TRUE(only_path);
  EXPECT_EQ(*only_path, bare);
  // Elements are matched by position, board id first and path second; those missing after the path
  // take their defaults.
  auto short_array = read_text(json::nested<CreatePinData>, R"([null, "a.jpg"])");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(*short_array, bare);

  CreatePinData full = CreatePinData::from_path("https://x/b.png", 12);
  full.url = "https://x";
  full.text = "t";
  full.tags = std::vector<std::string>{"a", "b"};
  full.file_length = 5;
  full.width = 640;
  full.height = 480;
  full.force = true;
  auto array =
      read_text(json::nested<CreatePinData>,
                R"([12, "https://x/b.png", "https://x", "t", ["a", "b"], 5, 640, 480, true])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, full);
  // The board id is accepted as a number or as text holding one, and both give 12. Writing uses
  // the text form.
  auto by_number = read_text(json::nested<CreatePinData>, R"({"path": "a.jpg", "board_id": 12})");
  auto by_text = read_text(json::nested<CreatePinData>, R"({"path": "a.jpg", "board_id": "12"})");
  ASSERT_TRUE(by_number && by_text);
  EXPECT_EQ(*by_number, *by_text);
  EXPECT_EQ(by_number->board_id, 12);
}

TEST(CreatePinData, ReadErrors) {
  // The 1 in "invalid length 1" is the position of the missing path, not the array's length: `[]`
  // reports it too, since the board id at position 0 may be absent. An array that is too long
  // reports its full length, here 10.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"board_id": "1", "url": null, "text": null, "tags": null, "file_length": 0,
           "width": 0, "height": 0, "force": false})",
       "missing field `path`"},
      {R"(["12"])", "invalid length 1, expected struct CreatePinData with 9 elements"},
      {"[]", "invalid length 1, expected struct CreatePinData with 9 elements"},
      {R"([null, "a", null, null, null, 0, 0, 0, false, 1])",
       "invalid length 10, expected 9 elements in sequence"},
      {R"("a.jpg")", "invalid type: string \"a.jpg\", expected struct CreatePinData"},
      {R"({"path": "a", "width": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"path": "a", "height": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"path": "a", "force": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"path": "a", "tags": ["x", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"path": "a", "board_id": "x"})", "invalid digit found in string"},
      {R"({"path": 5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(read_outcome(json::nested<CreatePinData>, text), outcome) << text;
  }
  EXPECT_EQ(read_outcome(json::nested<CreatePinData>, R"({"path": "a", "path": "b"})",
                         json::ObjectModel::Document),
            "duplicate field `path`");
}

TEST(CreatePinData, WritesEveryKeyAndReadsBack) {
  const CreatePinData bare = CreatePinData::from_path("a.jpg", std::nullopt);
  EXPECT_EQ(json::to_text(bare.to_json()),
            R"({"board_id":null,"file_length":0,"force":false,"height":0,"path":"a.jpg",)"
            R"("tags":null,"text":null,"url":null,"width":0})");
  CreatePinData full = CreatePinData::from_path("b", -3);
  // An empty list and an empty text differ from absent ones: they are written as `[]` and `""`,
  // not `null`, and must survive the way back.
  full.tags = std::vector<std::string>{};
  full.text = "";
  // This is 2^64 - 1, the largest u64; a detour through a signed integer or a double would change
  // it.
  full.width = 18446744073709551615u;
  EXPECT_EQ(json::to_text(full.to_json()),
            R"({"board_id":"-3","file_length":0,"force":false,"height":0,"path":"b","tags":[],)"
            R"("text":"","url":null,"width":18446744073709551615})");
  for (const CreatePinData& data : {bare, full}) {
    auto back = CreatePinData::deserialize(data.to_json());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
  }
  // The debug text lists fields in the array form's order, not alphabetically as the JSON does,
  // and shows the board id as a plain number.
  EXPECT_EQ(full.to_string(),
            "CreatePinData { board_id: Some(-3), path: \"b\", url: None, text: Some(\"\"), "
            "tags: Some([]), file_length: 0, width: 18446744073709551615, height: 0, force: "
            "false }");
}

}  // namespace
}  // namespace tuvel_library::models
