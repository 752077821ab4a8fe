/*
 * Checks how the account, file and grant records are read from JSON text and written back. Tables
 * pair a text with the exact outcome of reading it: read_text is used where the resulting record
 * matters, read_outcome where the error message does. Objects are matched by member name and
 * arrays by position, so both forms are tried for each record. Accounts also go through their own
 * text form and through a parsed value, which must both lead back to an equal record.
 */
#include "nuvolk/models/auth.h"

#include <gtest/gtest.h>

#include "base/json/read_text.h"
#include "base/json/write.h"
#include "nuvolk/models/file.h"
#include "nuvolk/models/grant_type.h"

namespace tuvel_nuvolk::models {
namespace {

using tuvel_test::read_outcome;
using tuvel_test::read_text;

// The key is the one member a file object has to carry; the other fields fall back to the values
// of a default-built File.
TEST(Files, DefaultsAndForms) {
  auto key_only = read_text(json::nested<File>, R"({"key": "k"})");
  ASSERT_TRUE(key_only);
  File expected;
  expected.key = "k";
  EXPECT_EQ(*key_only, expected);
  // Spelled out because the comparison above takes its defaults from File itself and would still
  // pass if they changed.
  EXPECT_EQ(key_only->farm, "farm1");
  EXPECT_EQ(key_only->bucket, "quarm");
  EXPECT_EQ(key_only->file_type, "image/jpeg");
  EXPECT_EQ(key_only->width, 480);
  EXPECT_EQ(key_only->frames, 1);

  // Once an array runs out after the key, the six fields behind it keep their defaults. `expected`
  // already holds those, so just farm and bucket are changed.
  auto short_array = read_text(json::nested<File>, R"(["f", "b", "k"])");
  ASSERT_TRUE(short_array);
  expected.farm = "f";
  expected.bucket = "b";
  EXPECT_EQ(*short_array, expected);

  // An array that ends too early is reported at the first position without a default. That is the
  // key at index 2, so `["f", "b"]` and `[]` both say length 2. file_length takes integers in the
  // i32 range: 2147483648 is one past the largest, and a quoted "5" is refused although a quoted
  // width is accepted.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"farm": "f", "type": "image/png", "width": 1})", "missing field `key`"},
      {R"(["f", "b"])", "invalid length 2, expected struct File with 9 elements"},
      {"[]", "invalid length 2, expected struct File with 9 elements"},
      {R"(["f", "b", "k", "t", 1, 2, 3, 4, "x", 10])",
       "invalid length 10, expected 9 elements in sequence"},
      {R"("k")", "invalid type: string \"k\", expected struct File"},
      {R"({"key": "k", "file_length": "5"})", "invalid type: string \"5\", expected i32"},
      {R"({"key": "k", "file_length": 2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"key": "k", "type": 1})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, outcome] : errors) EXPECT_EQ(read_outcome(json::nested<File>, text), outcome);
}

TEST(Files, SizesFromNumbersOrTexts) {
  // None of these widths fails the read. Quoted digits are parsed, and text that is no number or
  // does not fit i32 gives 1. Bare integers keep their low 32 bits, so 4294967297 (2^32 + 1) gives
  // 1, while 18446744073709551615, beyond the signed 64-bit range, gives 0 like fractions, null
  // and true.
  const std::pair<const char*, std::int32_t> widths[] = {
      {R"("640")", 640}, {"640", 640},
      {"640.5", 0},      {"null", 0},
      {R"("wide")", 1},  {"4294967297", 1},
      {"-1", -1},        {R"("2147483648")", 1},
      {"true", 0},       {"18446744073709551615", 0},
  };
  for (const auto& [text, width] : widths) {
    // The width is spliced in as raw JSON, so the quotes of a text have to be part of the table
    // entry.
    auto f = read_text(json::nested<File>, std::string(R"({"key": "k", "width": )") + text + "}");
    ASSERT_TRUE(f) << text;
    EXPECT_EQ(f->width, width) << text;
  }
}

// file_type goes out under the key `type`, and an empty optional is written as null instead of
// being left out.
TEST(Files, WriteInFieldOrder) {
  File file;
  file.key = "k";
  file.theme = "dark";
  EXPECT_EQ(json::to_text(file.to_json(), json::KeyOrder::AsStored),
            R"({"farm":"farm1","bucket":"quarm","key":"k","type":"image/jpeg",)"
            R"("file_length":null,"width":480,"height":480,"frames":1,"theme":"dark"})");
  file.file_length = -7;
  auto back = File::deserialize(file.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, file);
}

// The negative id and the non-ASCII name make the write test cover the sign and unescaped UTF-8.
// The avatar sets just its key, so its other members show up there as defaults.
Auth full_account() {
  Auth auth;
  auth.access_token = "at";
  auth.refresh_token = "rt";
  auth.user_id = -12;
  auth.urlname = "u";
  auth.username = "名字";
  auth.email = "e@x.example";
  File avatar;
  avatar.key = "av";
  auth.avatar = avatar;
  return auth;
}

TEST(Accounts, ReadObjectForm) {
  auto minimal = read_text(
      json::nested<Auth>, R"({"access_token": "a", "user_id": "123", "urlname": "u", "username": "n"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->user_id, 123);
  EXPECT_EQ(minimal->refresh_token, std::nullopt);
  EXPECT_EQ(minimal->email, std::nullopt);
  EXPECT_EQ(minimal->avatar, std::nullopt);
  auto nulls = read_text(json::nested<Auth>,
                         R"({"access_token": "a", "user_id": 123, "urlname": "u", "username": "n",
                             "refresh_token": null, "email": null, "avatar": null, "x": 1})");
  ASSERT_TRUE(nulls);
  // Explicit nulls and the unknown member `x` must leave the same record as members that are
  // absent.
  EXPECT_EQ(*nulls, *minimal);
  // A user_id that is present but null or fractional reads as 0. Leaving it out, or giving text
  // such as "12a", is an error, as the next test shows.
  for (const char* id : {"null", "1.5"}) {
    auto zero = read_text(json::nested<Auth>, std::string(R"({"access_token": "a", "user_id": )") + id +
                                           R"(, "urlname": "u", "username": "n"})");
    ASSERT_TRUE(zero) << id;
    EXPECT_EQ(zero->user_id, 0) << id;
  }
}

TEST(Accounts, ReadErrors) {
  // The five-element and six-element arrays both report length 6: a missing email at index 5 is
  // let through, and reading stops at the avatar, index 6. In objects the first missing field in
  // declaration order is named, so `{}` complains about access_token.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `access_token`"},
      {R"({"access_token": "a", "urlname": "u"})", "missing field `user_id`"},
      {R"({"access_token": "a", "user_id": 1, "username": "n"})", "missing field `urlname`"},
      {R"({"access_token": "a", "user_id": 1, "urlname": "u"})", "missing field `username`"},
      {R"({"access_token": "a", "user_id": "12a", "urlname": "u", "username": "n"})",
       "invalid digit found in string"},
      {R"({"access_token": null, "user_id": 1, "urlname": "u", "username": "n"})",
       "invalid type: null, expected a string"},
      {R"({"access_token": "a", "user_id": 1, "urlname": "u", "username": "n", "email": 5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"access_token": "a", "user_id": 1, "urlname": "u", "username": "n", "avatar": {}})",
       "missing field `key`"},
      {"5", "invalid type: integer `5`, expected struct Auth"},
      {"null", "invalid type: null, expected struct Auth"},
      {R"(["a", null, "1", "u", "n", null])",
       "invalid length 6, expected struct Auth with 7 elements"},
      {R"(["a", null, "1", "u", "n"])", "invalid length 6, expected struct Auth with 7 elements"},
      {R"(["a", null, "1", "u", "n", null, null, 8])",
       "invalid length 8, expected 7 elements in sequence"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(read_outcome(json::nested<Auth>, text), outcome);
  auto array = read_text(json::nested<Auth>, R"(["a", null, "1", "u", "n", null, null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->user_id, 1);
}

TEST(Accounts, WriteAndReadBack) {
  const Auth auth = full_account();
  // user_id is written as quoted text, which the reader accepts back as a number.
  EXPECT_EQ(auth.to_text(),
            R"({"access_token":"at","refresh_token":"rt","user_id":"-12","urlname":"u",)"
            R"("username":"名字","email":"e@x.example","avatar":{"farm":"farm1","bucket":"quarm",)"
            R"("key":"av","type":"image/jpeg","file_length":null,"width":480,"height":480,)"
            R"("frames":1,"theme":null}})");
  Auth bare = auth;
  bare.refresh_token.reset();
  bare.email.reset();
  bare.avatar.reset();
  // Running both accounts through both forms proves that a null written for an empty optional
  // comes back empty, not as an error or a default record.
  for (const Auth& a : {auth, bare}) {
    auto from_value = Auth::deserialize(a.to_json());
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, a);
    auto from_text = Auth::from_text(a.to_text());
    ASSERT_TRUE(from_text);
    EXPECT_EQ(*from_text, a);
  }
  // Without a key order argument the members come out sorted by key, unlike to_text() above, which
  // follows the field order.
  EXPECT_EQ(json::to_text(bare.to_json()),
            R"({"access_token":"at","avatar":null,"email":null,"refresh_token":null,)"
            R"("urlname":"u","user_id":"-12","username":"名字"})");
  // The stored text keeps repeated keys, which fail even with equal values.
  auto twice = Auth::from_text(
      R"({"access_token":"a","user_id":1,"urlname":"u","username":"n","username":"n"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "duplicate field `username`");
  EXPECT_FALSE(Auth::from_text(R"({"access_token":"a"} x)"));
}

// The tag picks the variant: the `type` member in an object, the first element in an array.
// Unknown members such as `z` are ignored.
TEST(Grants, Forms) {
  auto password = read_text(json::nested<GrantType>,
                            R"({"type": "password", "username": "x", "password": "y", "z": 1})");
  ASSERT_TRUE(password);
  EXPECT_EQ(*password, (GrantType{GrantType::Password{"x", "y"}}));
  auto code = read_text(json::nested<GrantType>, R"(["code", "c", "https://r/"])");
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, (GrantType{GrantType::Code{"c", "https://r/"}}));
  // Lengths of the array form count the elements after the tag, so `["password", "x"]` has length
  // 1 and `["code", "c", "r", "s"]` length 3. The tag is settled before the variant's own fields,
  // which is why an untagged object with valid fields still reports a missing `type`.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"username": "x", "password": "y"})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"type": 0})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"type": "token"})", "unknown variant `token`, expected `password` or `code`"},
      {R"("password")", "invalid type: string \"password\", expected internally tagged enum"},
      {R"({"type": "password", "username": "x"})", "missing field `password`"},
      {R"({"type": "code", "redirect_uri": "r"})", "missing field `code`"},
      {R"({"type": "code", "code": 1, "redirect_uri": "r"})",
       "invalid type: integer `1`, expected a string"},
      {R"(["password", "x"])",
       "invalid length 1, expected struct variant GrantType::Password with 2 elements"},
      {R"(["code", "c", "r", "s"])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(read_outcome(json::nested<GrantType>, text), outcome) << text;
  }
  // The Document model keeps both `type` members, so the repetition is noticed, and it is reported
  // ahead of the missing `code`.
  EXPECT_EQ(read_outcome(json::nested<GrantType>, R"({"type": "code", "type": "code"})",
                         json::ObjectModel::Document),
            "duplicate field `type`");
}

}  // namespace
}  // namespace tuvel_nuvolk::models
