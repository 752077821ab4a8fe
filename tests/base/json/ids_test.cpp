/*
 * Pins how 64-bit identifiers pass through JSON: they are written as decimal strings and read back
 * leniently. A malformed string is an error, whereas a value of another kind, such as true or {},
 * reads as 0. The optional form sets null apart as nothing, and the list form insists on an array.
 */
#include "base/json/ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"

namespace tuvel_base::json {
namespace {

// The value read, or "error: " and the text.
std::string read_id(std::string_view json) {
  // The parse result is dereferenced unchecked, so each case must be well-formed JSON.
  auto r = i64_from_str(*parse(json));
  return r ? std::to_string(*r) : "error: " + r.error().message();
}

TEST(Ids, SingleIdentifier) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  // Digits are taken from the left, so "99999999999999999999x" overflows before its x is reached.
  // A lone sign counts as an empty string. Bare integers are accepted up to 9223372036854775807;
  // one more gives 0, not an error.
  const Case cases[] = {
      {R"("42")", "42"},
      {R"("+7")", "7"},
      {R"("-7")", "-7"},
      {R"("012")", "12"},
      {R"("-0")", "0"},
      {"42", "42"},
      {"-42", "-42"},
      {R"("9223372036854775807")", "9223372036854775807"},
      {R"("-9223372036854775808")", "-9223372036854775808"},
      {R"("9223372036854775808")", "error: number too large to fit in target type"},
      {R"("-9223372036854775809")", "error: number too small to fit in target type"},
      {R"("99999999999999999999x")", "error: number too large to fit in target type"},
      {R"("")", "error: cannot parse integer from empty string"},
      {R"("-")", "error: cannot parse integer from empty string"},
      {R"("+")", "error: cannot parse integer from empty string"},
      {R"(" 1")", "error: invalid digit found in string"},
      {R"("1 ")", "error: invalid digit found in string"},
      {R"("1.0")", "error: invalid digit found in string"},
      {R"("1e3")", "error: invalid digit found in string"},
      {R"("0x10")", "error: invalid digit found in string"},
      {R"("+-1")", "error: invalid digit found in string"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "0"},
      {"18446744073709551615", "0"},
      {"1.5", "0"},
      {"1e3", "0"},
      {"1.0", "0"},
      {"true", "0"},
      {"false", "0"},
      {"null", "0"},
      {"[]", "0"},
      {"{}", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_id(c.json), c.outcome) << c.json;
}

TEST(Ids, OptionalAndList) {
  EXPECT_EQ(*opt_i64_from_str(Value()), std::nullopt);
  EXPECT_EQ(*opt_i64_from_str(Value("5")), 5);
  // Only null means absent here; false is a present value and becomes 0.
  EXPECT_EQ(*opt_i64_from_str(Value(false)), 0);
  EXPECT_EQ(opt_i64_from_str(Value("x")).error().message(), "invalid digit found in string");

  EXPECT_EQ(*vec_i64_from_str(*parse(R"(["1", "2", "1"])")), (std::vector<std::int64_t>{1, 2, 1}));
  // Inside a list even the bare integer 2 becomes 0, unlike a single identifier, where 42 reads as
  // 42.
  EXPECT_EQ(*vec_i64_from_str(*parse(R"(["1", 2, null])")), (std::vector<std::int64_t>{1, 0, 0}));
  EXPECT_TRUE(vec_i64_from_str(*parse("[]"))->empty());
  EXPECT_EQ(vec_i64_from_str(*parse(R"(["1", "x"])")).error().message(),
            "invalid digit found in string");
  EXPECT_EQ(vec_i64_from_str(Value("1")).error().message(),
            "invalid type: string \"1\", expected a sequence");
  EXPECT_EQ(vec_i64_from_str(Value()).error().message(), "invalid type: null, expected a sequence");
}

TEST(Ids, WrittenAsDecimalStrings) {
  EXPECT_EQ(i64_as_str(-5), Value("-5"));
  EXPECT_EQ(i64_as_str(0), Value("0"));
  EXPECT_EQ(i64_as_str(INT64_MIN), Value("-9223372036854775808"));
  EXPECT_EQ(opt_i64_as_str(std::nullopt), Value());
  // Order and repeats must survive the writing, hence the 3 on both sides of -1.
  const std::vector<std::int64_t> ids = {3, -1, 3};
  EXPECT_EQ(to_text(vec_i64_as_str(ids)), R"(["3","-1","3"])");
  EXPECT_EQ(to_text(vec_i64_as_str({})), "[]");
}

}  // namespace
}  // namespace tuvel_base::json
