/*
 * Writes values as JSON text and compares the result byte for byte. Most tests go through to_text,
 * which sorts keys unless told to keep the stored order; others drive Writer directly, cut the
 * text into pieces, or format single floats. The objects are filled out of key order on purpose,
 * so a missing sort changes the text.
 */
#include "base/json/write.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json/float_text.h"
#include "base/json/ids.h"
#include "base/json/parse.h"
#include "base/json/write_pieces.h"

namespace tuvel_base::json {
namespace {

// Both levels are out of byte order: zeta is set before Zeta and alpha, and z before a. Sorting
// has to reach the inner object too, and upper case Z (0x5A) goes before lower case a (0x61).
Value sample() {
  Object inner;
  inner.set("z", true);
  inner.set("a", nullptr);
  Object outer;
  outer.set("zeta", Value(Array{Value(1), Value(-2), Value(2.5), Value("x")}));
  outer.set("Zeta", Value(std::move(inner)));
  outer.set("alpha", "text");
  return Value(std::move(outer));
}

TEST(JsonWrite, SortsKeysByByteUnlessAskedToKeepThem) {
  EXPECT_EQ(to_text(sample()),
            R"({"Zeta":{"a":null,"z":true},"alpha":"text","zeta":[1,-2,2.5,"x"]})");
  EXPECT_EQ(to_text(sample(), KeyOrder::AsStored),
            R"({"zeta":[1,-2,2.5,"x"],"Zeta":{"z":true,"a":null},"alpha":"text"})");
  // Parsing sorts the keys by default, so the two texts, different as strings, give equal values.
  EXPECT_EQ(*parse(to_text(sample())), *parse(to_text(sample(), KeyOrder::AsStored)));
  // Bytes compare as unsigned; an empty key comes first, a key to escape is escaped in place.
  Object keys;
  // Keys are compared before escaping: a newline (0x0A) sorts before a quote (0x22). Compared in
  // escaped form, the letter n would meet the quote and the two keys would change places.
  for (const char* key : {"\xc3\xa9", "z", "", "a\"b", "ab", "a\n"}) {
    keys.emplace_back(key, Value(1));
  }
  EXPECT_EQ(to_text(Value(std::move(keys))),
            "{\"\":1,\"a\\n\":1,\"a\\\"b\":1,\"ab\":1,\"z\":1,\"\xc3\xa9\":1}");
}

// Small and large objects take different sorting paths; both are stable, so members of one key
// (document-order objects keep duplicates) stay in their stored order.
TEST(JsonWrite, SortsSmallAndLargeObjectsStablyByKey) {
  // These are counts of distinct keys. Each key is added twice, so the objects have from 2 to 80
  // members.
  for (const int keys : {1, 2, 8, 9, 12, 13, 16, 17, 40}) {
    Object object;
    std::string expected;
    for (int k = keys - 1; k >= 0; --k) {
      // The value tells the copies apart: key k01 gets 10 and then 11, and a sort that was not
      // stable could swap them.
      for (int copy = 0; copy < 2; ++copy) {
        object.emplace_back(fmt::format("k{:02}", k), Value(k * 10 + copy));
      }
    }
    for (int k = 0; k < keys; ++k) {
      for (int copy = 0; copy < 2; ++copy) {
        expected += fmt::format("{}\"k{:02}\":{}", expected.empty() ? "" : ",", k, k * 10 + copy);
      }
    }
    EXPECT_EQ(to_text(Value(std::move(object))), "{" + expected + "}") << keys << " keys";
  }
}

TEST(JsonWrite, IntegersAreWrittenWholeToTheEndsOfTheirRanges) {
  const Value values[] = {Value(0), Value(-1), Value(std::numeric_limits<std::uint64_t>::max()),
                          Value(std::numeric_limits<std::int64_t>::min())};
  const char* texts[] = {"0", "-1", "18446744073709551615", "-9223372036854775808"};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(to_text(values[i]), texts[i]);
    std::string out;
    Writer writer(out);
    // A value answers to just one of the two accessors, so one number is written; both or neither
    // would not match the text.
    if (const auto* u = values[i].if_unsigned()) writer.number(*u);
    if (const auto* n = values[i].if_negative()) writer.number(*n);
    EXPECT_EQ(out, texts[i]);
  }
}

// In pieces the text is the same, cut only after an element or a member once `piece` bytes are
// there, whatever the size of the piece.
TEST(JsonWrite, InPiecesTheTextIsTheSame) {
  Object object;
  for (int i = 0; i < 300; ++i) {
    // Keys run down from k299 to k000, so the piecewise path has to sort as well.
    object.emplace_back(fmt::format("k{:03}", 299 - i), Value(Array{Value(i), Value("x\ny")}));
  }
  const Value value(std::move(object));
  const std::string whole = to_text(value);
  // The last size is never reached: a cut may come only after a member, and after the last one the
  // closing brace is still to be written. Even with the opening bracket in out, that makes
  // whole.size() bytes, one too few.
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{100}, std::size_t{4096}, whole.size() + 1}) {
    std::vector<std::string> pieces;
    std::string out = "[";
    // The callback gets the full pieces, and what is left stays in out, so the whole text is the
    // pieces followed by out.
    append_text_in_pieces(out, value, piece, [&](std::string_view p) { pieces.emplace_back(p); });
    std::string joined;
    for (const std::string& p : pieces) {
      EXPECT_GE(p.size(), piece);
      joined += p;
    }
    EXPECT_EQ(joined + out, "[" + whole) << piece;
    EXPECT_EQ(pieces.empty(), piece > whole.size()) << piece;
  }
}

TEST(JsonWrite, EscapesQuotesBackslashesAndControlCharacters) {
  // The length 18 is needed to take in the final NUL. The slash, 0x7F and the two bytes of é are
  // written unescaped.
  EXPECT_EQ(to_text(Value(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xc3\xa9\x00", 18))),
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xc3\xa9\\u0000\"");
}

TEST(JsonWrite, FloatsTakeTheShortestDigitsAndTheWritersLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // Doubles switch to an exponent between 1e15 and 1e16 at the large end, and between 0.00001 and
  // 1e-6 at the small end. The last two rows are the largest finite and the smallest positive
  // double.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_text(Value(c.value)), c.text) << c.text;
  // Floats need their own overload: 0.1f widened to double would need many more digits than 0.1.
  // Their switching points differ too, since 1e13f already has an exponent and 1e-6f does not yet.
  EXPECT_EQ(float_json_text(0.1f), "0.1");
  EXPECT_EQ(float_json_text(1e12f), "1000000000000.0");
  EXPECT_EQ(float_json_text(1e13f), "1e13");
  EXPECT_EQ(float_json_text(1e-6f), "0.000001");
  EXPECT_EQ(float_json_text(1e-7f), "1e-7");
}

TEST(JsonWrite, WriterKeepsTheOrderItIsGiven) {
  std::string out;
  Writer w(out);
  const std::vector<std::int64_t> ids = {1, -2};
  // Keys written by hand stay in call order, z before a, but the sample() value nested under m is
  // still sorted. The ids come out as strings, and the commas come from the writer.
  w.begin_object()
      .key("z")
      .number(std::uint64_t{7})
      .key("a")
      .begin_array()
      .number(-1)
      .number(0.5f)
      .null()
      .end_array()
      .key("ids")
      .value(vec_i64_as_str(ids))
      .key("m")
      .value(sample())
      .key("s")
      .string("\"")
      .key("b")
      .boolean(false)
      .end_object();
  EXPECT_EQ(out, R"({"z":7,"a":[-1,0.5,null],"ids":["1","-2"],"m":{"Zeta":{"a":null,"z":true},)"
                 R"("alpha":"text","zeta":[1,-2,2.5,"x"]},"s":"\"","b":false})");
}

}  // namespace
}  // namespace tuvel_base::json
