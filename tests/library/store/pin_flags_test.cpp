/*
 * Pin flags and file locations are read from JSON numbers and turned into text, with the exact
 * error for each refused input. Flags are a set of five bits, so 0 to 31 are valid; a location is
 * one of three numbers, 0 to 2. Neither reader takes a number given as a string.
 */
#include "library/store/pin_flags.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json/parse.h"
#include "library/store/file_location.h"

namespace tuvel_library::models {
namespace {

// Gives the bits as decimal text or the error message, so that one table can hold both outcomes.
// The input must be well-formed JSON, since the parse result is dereferenced unchecked.
std::string flags_outcome(std::string_view json) {
  auto f = PinFlags::deserialize(*json::parse(json));
  return f ? std::to_string(f->bits()) : "error: " + f.error().message();
}

TEST(PinFlagsTest, JsonReading) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  // 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits before the check.
  const Case cases[] = {
      {"0", "0"},
      {"31", "31"},
      {"32", "error: unknown PinFlags value: 32"},
      {"-1", "error: unknown PinFlags value: -1"},
      {"4294967297", "error: unknown PinFlags value: 4294967297"},
      {"\"5\"", "error: invalid type: string \"5\", expected positive integer"},
      {"1.5", "error: invalid type: floating point `1.5`, expected positive integer"},
      {"null", "error: invalid type: null, expected positive integer"},
  };
  for (const Case& c : cases) EXPECT_EQ(flags_outcome(c.json), c.outcome) << c.json;
}

TEST(PinFlagsTest, SetsAndTextForms) {
  PinFlags flags = PinFlags::THUMB | PinFlags::COLOR;
  // THUMB is 4 and COLOR is 8, together 12, which is 14 in octal and c in hex below.
  EXPECT_EQ(flags.bits(), 12u);
  EXPECT_EQ(flags.to_string(), "THUMB | COLOR");
  EXPECT_EQ(PinFlags().to_string(), "(empty)");
  EXPECT_EQ(PinFlags::all().to_string(), "SYNC | FETCH | THUMB | COLOR | HASH");
  EXPECT_EQ(fmt::format("{} {:b} {:o} {:x} {:X}", flags, PinFlags::all(), flags, flags, flags),
            "THUMB | COLOR 11111 14 c C");
  EXPECT_TRUE(flags.contains(PinFlags::THUMB));
  // A set is contained only if all its flags are present; THUMB alone is not enough.
  EXPECT_FALSE(flags.contains(PinFlags::THUMB | PinFlags::SYNC));
  flags.insert(PinFlags::SYNC);
  flags.remove(PinFlags::COLOR);
  EXPECT_EQ(flags, PinFlags::SYNC | PinFlags::THUMB);
  EXPECT_EQ(flags.to_json(), json::Value(5));
  EXPECT_EQ(PinFlags::from_bits(31), PinFlags::all());
  // An unknown bit makes the whole value invalid instead of being masked away.
  EXPECT_FALSE(PinFlags::from_bits(32));
  EXPECT_FALSE(PinFlags::from_bits(-1));
}

TEST(FileLocationTest, JsonReadingAndNames) {
  EXPECT_EQ(read_file_location(json::Value(2)), FileLocation::Remote);
  EXPECT_EQ(read_file_location(json::Value(0)), FileLocation::Local);
  EXPECT_EQ(read_file_location(json::Value(3)).error().message(), "unknown FileLocation value: 3");
  // A negative location is refused as a wrong type, whereas -1 for the flags above is reported as
  // an unknown value.
  EXPECT_EQ(read_file_location(json::Value(-1)).error().message(),
            "invalid type: integer `-1`, expected positive integer");
  EXPECT_EQ(read_file_location(json::Value("1")).error().message(),
            "invalid type: string \"1\", expected positive integer");
  EXPECT_EQ(to_string(FileLocation::Library), "Library");
  EXPECT_EQ(file_location_from(1), FileLocation::Library);
  EXPECT_FALSE(file_location_from(3));
  EXPECT_FALSE(file_location_from(-1));
}

}  // namespace
}  // namespace tuvel_library::models
