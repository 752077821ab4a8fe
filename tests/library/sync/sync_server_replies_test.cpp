// The sync server's bucket and segment replies, and their decoding for the comparisons.
#include <gtest/gtest.h>

#include "base/json/engine.h"
#include "base/json/read_text.h"
#include "library/sync/replies/sync_server.h"
#include "library/util/hex.h"

namespace tuvel_library::jobs::sync {
namespace {

namespace json = tuvel_base::json;
using tuvel_test::read_outcome;
using tuvel_test::read_text;

// One reader per reply type, handed to both helpers: read_text yields the decoded value or an
// error, while read_outcome's result is compared with the expected error text.
constexpr auto kBuckets = json::nested<BucketsResponse>;
constexpr auto kSegment = json::nested<SegmentResponse>;

TEST(SyncServerReplies, Buckets) {
  // A reply may come as an array, its fields taken by position: level first, then the buckets.
  // Here that is level 1 with bucket 0 holding no hashes.
  auto a = read_text(kBuckets, R"([1, {"0": []}])");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(*a, (BucketsResponse{1, {{0, {}}}}));
  // As an object the fields may stand in either order, and the unknown key x is skipped whatever
  // its value. The key 4294967295 is the largest u32 and still accepted.
  auto o = read_text(kBuckets, R"({"x": null, "buckets": {"7": ["aa", "bb"], "4294967295": []},
                                   "level": 2})");
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(*o, (BucketsResponse{2, {{7, {"aa", "bb"}}, {4294967295u, {}}}}));

  // JSON keys are strings, so a bucket number is parsed out of its key: 4294967296, one past the
  // u32 maximum, is refused like a word or an empty key. A level, by contrast, must be a JSON
  // number, so "1" in quotes fails. An array that is too short and one that is too long give
  // different messages.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"level": 1, "buckets": {"a1": []}})", "invalid value: string \"a1\", expected u32"},
      {R"({"level": 1, "buckets": {"-1": []}})", "invalid value: string \"-1\", expected u32"},
      {R"({"level": 1, "buckets": {"4294967296": []}})",
       "invalid value: string \"4294967296\", expected u32"},
      {R"({"level": 1, "buckets": {"": []}})", "invalid value: string \"\", expected u32"},
      {R"({"level": 1, "buckets": [[]]})", "invalid type: sequence, expected a map"},
      {R"({"level": 1, "buckets": {"0": "aa"}})",
       "invalid type: string \"aa\", expected a sequence"},
      {R"({"level": 1, "buckets": {"0": [1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"level": "1", "buckets": {}})", "invalid type: string \"1\", expected u32"},
      {R"({"level": -1, "buckets": {}})", "invalid value: integer `-1`, expected u32"},
      {R"({"level": 4294967296, "buckets": {}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"level": 1.5, "buckets": {}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"level": 1})", "missing field `buckets`"},
      {R"({"buckets": {}})", "missing field `level`"},
      {R"([1])", "invalid length 1, expected struct BucketsResponse with 2 elements"},
      {R"([1, {}, 3])", "invalid length 3, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct BucketsResponse"},
  };
  for (const auto& [text, outcome] : cases)
    EXPECT_EQ(read_outcome(kBuckets, text), outcome) << text;
}

TEST(SyncServerReplies, Segments) {
  auto empty = read_text(kSegment, R"({"segment": 517, "nodes": []})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (SegmentResponse{517, {}}));
  // Nodes in one list may mix the object and array forms, an unknown key inside a node is skipped,
  // and a time may be negative because it is an i64.
  auto r = read_text(kSegment, R"({"nodes": [{"id": "i", "ts": 5, "hash": "h", "more": [1]},
                                             ["j", -6, "g"]], "segment": 3})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (SegmentResponse{3, {{"i", 5, "h"}, {"j", -6, "g"}}}));

  // An error inside a node surfaces with its own message, without the segment or the node's
  // position. An empty map does not pass for an empty node list, nor null for a reply.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"segment": 1, "nodes": [["j", 6]]})",
       "invalid length 2, expected struct SegmentNode with 3 elements"},
      {R"({"segment": 1, "nodes": [["j", 6, "h", 1]]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"segment": 1, "nodes": [{"id": "i", "hash": "h"}]})", "missing field `ts`"},
      {R"({"segment": 1, "nodes": [{"id": "i", "ts": "5", "hash": "h"}]})",
       "invalid type: string \"5\", expected i64"},
      {R"({"segment": 1, "nodes": [{"id": 1, "ts": 5, "hash": "h"}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"segment": 1, "nodes": [5]})", "invalid type: integer `5`, expected struct SegmentNode"},
      {R"({"segment": 1, "nodes": {}})", "invalid type: map, expected a sequence"},
      {R"({"nodes": []})", "missing field `segment`"},
      {R"([1])", "invalid length 1, expected struct SegmentResponse with 2 elements"},
      {R"(null)", "invalid type: null, expected struct SegmentResponse"},
  };
  for (const auto& [text, outcome] : cases)
    EXPECT_EQ(read_outcome(kSegment, text), outcome) << text;
}

TEST(SyncServerReplies, DecodesForTheComparisons) {
  // Hexadecimal digits of either case decode to raw bytes, and an empty hash stays an empty
  // string. The expected value gives its length of 2 because a plain literal would end at the
  // leading zero byte.
  auto hashes = decode_hashes({"00FF", "", "a1"});
  ASSERT_TRUE(hashes);
  EXPECT_EQ(*hashes, (std::vector<std::string>{std::string("\x00\xff", 2), "", "\xa1"}));
  // One bad digit fails the whole list, and the error quotes the text as received.
  auto bad = decode_hashes({"0g"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Sync error: Invalid node hash from sync server: 0g");

  // Well-formed sizes: 20 digits make a 10-byte leaf id and 40 digits a 20-byte hash.
  const std::string id = "00010000000000000001";
  const std::string hash(40, '0');
  auto leaves = decode_leaves({943, {{id, 1556699400, hash}}});
  ASSERT_TRUE(leaves) << leaves.error().text();
  ASSERT_EQ(leaves->size(), 1u);
  EXPECT_EQ(util::to_hex((*leaves)[0].id), id);
  // The segment number stands once in the reply and is copied into the decoded leaf.
  EXPECT_EQ((*leaves)[0].segment_id, 943);
  EXPECT_EQ((*leaves)[0].hash, std::string(20, '\0'));
  // Node times are Unix seconds, so 1556699400 becomes 2019-05-01 08:30:00 UTC.
  EXPECT_EQ((*leaves)[0].ts, *models::Timestamp::from_civil(2019, 5, 1, 8, 30, 0));

  // Each node spoils one field and keeps the others well formed, so the message shows which check
  // refused it. "0001" is valid hexadecimal but only 2 bytes long, and INT64_MAX seconds lies
  // beyond the times a leaf can hold.
  const std::pair<SegmentNode, const char*> refused[] = {
      {{"0001", 1, hash}, "Sync error: Invalid leaf id from sync server: 0001"},
      {{"zz", 1, hash}, "Sync error: Invalid leaf id from sync server: zz"},
      {{id, 1, "x"}, "Sync error: Invalid leaf hash from sync server: x"},
      {{id, INT64_MAX, hash},
       "Sync error: Invalid leaf time from sync server: 9223372036854775807"},
  };
  for (const auto& [node, text] : refused) {
    auto d = decode_leaves({1, {node}});
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().text(), text);
  }
}

}  // namespace
}  // namespace tuvel_library::jobs::sync
