/*
 * Parses literal JSON texts and checks the resulting value, or the kind of error for refused ones.
 * The object tests run both object models, and the number tests also write the value back with
 * to_text, so a change in the writer can fail them too. The depth cases build their brackets from
 * kMaxDepth and so follow that constant.
 */
#include "base/json/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/write.h"

namespace tuvel_base::json {
namespace {

// Dereferences if_object() unchecked, so v must hold an object. Keys come out in stored order with
// repeats kept, which is what lets the tests tell the two models apart.
std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const Member& m : *v.if_object()) out.push_back(m.key);
  return out;
}

TEST(JsonParse, SortedModelKeepsLastOfRepeatedKeysInByteOrder) {
  // B (0x42) sorts before a (0x61), and é comes last because its first byte is 0xC3. The key b
  // occurs with 1 and then 3, so one b with 3 is left.
  auto v = parse(R"({"b":1,"a":{"z":1,"y":2},"b":3,"B":4,"é":5})");
  ASSERT_TRUE(v);
  EXPECT_EQ(keys(*v), (std::vector<std::string>{"B", "a", "b", "é"}));
  EXPECT_EQ(*v->if_object()->find("b"), Value(3));
  EXPECT_EQ(keys(*v->if_object()->find("a")), (std::vector<std::string>{"y", "z"}));
}

TEST(JsonParse, DocumentModelKeepsOrderAndRepeats) {
  auto v = parse(R"({"b":1,"a":{"z":1,"y":2},"b":3})", ObjectModel::Document);
  ASSERT_TRUE(v);
  EXPECT_EQ(keys(*v), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(keys(*v->if_object()->find("a")), (std::vector<std::string>{"z", "y"}));
  EXPECT_EQ(to_text(*v, KeyOrder::AsStored), R"({"b":1,"a":{"z":1,"y":2},"b":3})");
}

TEST(JsonParse, NumbersKeepTheKindTheyWereWrittenAs) {
  struct Case {
    const char* text;
    Kind kind;
    const char* written;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value; one more no longer fits and becomes
  // a Float. -0 is a Float as well, since an integer could not keep its sign.
  const Case cases[] = {
      {"0", Kind::Unsigned, "0"},
      {"18446744073709551615", Kind::Unsigned, "18446744073709551615"},
      {"18446744073709551616", Kind::Float, "1.8446744073709552e19"},
      {"-1", Kind::Negative, "-1"},
      {"-9223372036854775808", Kind::Negative, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Float, "-9.223372036854776e18"},
      {"-0", Kind::Float, "-0.0"},
      {"1.0", Kind::Float, "1.0"},
      {"1e2", Kind::Float, "100.0"},
      {"-2.5E-1", Kind::Float, "-0.25"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(to_text(*v), c.written) << c.text;
  }
}

TEST(JsonParse, RefusesAnythingButOneWellFormedValue) {
  // The length 3 keeps the NUL byte in that text; without it the string would end after {} and be
  // valid JSON.
  const std::string refused[] = {
      "",
      " ",
      "{} {}",
      "{}x",
      "[1,]",
      "{\"a\":1,}",
      "01",
      "1.",
      ".5",
      "+1",
      "NaN",
      "1e400",
      "tru",
      "{'a':1}",
      "\"\\ud800\"",       // lone surrogate escape
      "\"\\x41\"",         // no such escape
      "\"a\xff\"",         // not UTF-8
      "\"\xed\xa0\x80\"",  // an encoded surrogate
      "\"\xc0\xaf\"",      // an overlong form
      "\"a\nb\"",          // a raw control character
      "\xEF\xBB\xBF{}",    // a byte-order mark
      std::string("{}\0", 3),
      std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'),
  };
  for (const std::string& text : refused) {
    auto v = parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().kind(), Error::Kind::Syntax);
  }
}

TEST(JsonParse, AcceptsWhiteSpaceAroundAndFullDepth) {
  EXPECT_TRUE(parse(" \t\r\n{\"a\":[1, 2]}\r\n"));
  EXPECT_TRUE(parse(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')));
  // The escapes d83d and de00 are a surrogate pair that joins into one code point of four UTF-8
  // bytes, while the unescaped bytes pass through as they are.
  auto s = parse("\"\\u00e9\\ud83d\\ude00 \xe4\xb8\xad\"");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->if_string(), "\xc3\xa9\xf0\x9f\x98\x80 \xe4\xb8\xad");
}

}  // namespace
}  // namespace tuvel_base::json
