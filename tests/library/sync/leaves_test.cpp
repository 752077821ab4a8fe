// Leaf ids, leaf hashes and their placement: the bytes the sync server must agree on.
#include <gtest/gtest.h>

#include "library/sync/leaf_id.h"
#include "library/sync/leaves.h"
#include "library/util/hex.h"
#include "library/util/murmur3.h"
#include "library/util/sha1.h"

namespace tuvel_library::sync {
namespace {

using util::to_hex;

// The last input is the ten-byte id of board 1. It begins with a zero byte, so its length is
// given: a view made from the bare literal would end at once.
TEST(Murmur3, KnownVectors) {
  const struct {
    std::string_view bytes;
    std::uint32_t seed;
    std::uint32_t hash;
  } cases[] = {
      {"", 0, 0},
      {"", 1, 0x514e28b7},
      {"", 0xffffffff, 0x81f16f39},
      {"test", 0, 0xba6bd213},
      {"Hello, world!", 1234, 0xfaf6cdb3},
      {"The quick brown fox jumps over the lazy dog", 0, 0x2e4ff723},
      {std::string_view("\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01", 10), 0, 277259183},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::murmur3_32(c.bytes, c.seed), c.hash) << to_hex(c.bytes) << " " << c.seed;
  }
}

// An id is ten bytes, big-endian: two for the kind (pin 0, board 1, collection 2), then eight for
// the remote id in two's complement. So board 300 is 0001 and then a number ending in 012c, and -1
// fills all eight bytes with ff.
TEST(LeafId, LayoutAndSegment) {
  EXPECT_EQ(to_hex(hash_id(LeafKind::Board, 1)), "00010000000000000001");
  EXPECT_EQ(to_hex(hash_id(LeafKind::Pin, 1)), "00000000000000000001");
  EXPECT_EQ(to_hex(hash_id(LeafKind::Board, 300)), "0001000000000000012c");
  EXPECT_EQ(to_hex(hash_id(LeafKind::Collection, -1)), "0002ffffffffffffffff");
  // The segment is the hash of the id modulo 1024. Board 1 hashes to 277259183, the last vector
  // above, and 277259183 - 270760 * 1024 = 943.
  EXPECT_EQ(util::murmur3_32(hash_id(LeafKind::Board, 1), 0) % 1024, 943u);
  EXPECT_EQ(util::murmur3_32(hash_id(LeafKind::Pin, 1), 0) % 1024, 668u);
  for (const std::int64_t remote : {std::int64_t{0}, std::int64_t{42}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(decode_hash_id(hash_id(LeafKind::Collection, remote)), (DecodedLeafId{2, remote}));
  }
  // The kind comes back as a plain number, here 7, just as it was put in.
  EXPECT_EQ(decode_hash_id(hash_id(7, 5)), (DecodedLeafId{7, 5}));
}

models::Board board(std::string title, std::optional<std::string> description,
                    std::optional<std::int64_t> cover, std::int16_t is_private) {
  models::Board b;
  b.remote_id = 1;
  b.title = std::move(title);
  b.description = std::move(description);
  b.cover_id = cover;
  b.is_private = is_private;
  return b;
}

models::Pin pin(std::optional<std::int64_t> remote_board, std::optional<std::string> link,
                std::optional<std::string> text, std::optional<std::string> tags) {
  models::Pin p = models::Pin::empty();
  p.remote_id = 1;
  p.remote_board_id = remote_board;
  p.link = std::move(link);
  p.raw_text = std::move(text);
  p.tags = std::move(tags);
  return p;
}

// The hash is SHA-1 over the fields joined as text: title, description, cover id and is_private
// for a board; remote board id, link, text and tags for a pin. An absent field and an empty one
// both add nothing, and remote_id is left out.
TEST(LeafHash, FeedsTheSynchronisedFields) {
  const auto sha = [](std::string_view fed) { return to_hex(util::sha1(fed)); };
  // A literal digest, for the text abc0: the cases below compare against util::sha1 itself and
  // would not notice an error in it.
  EXPECT_EQ(to_hex(board_leaf_hash(board("abc", std::nullopt, std::nullopt, 0))),
            "062c648aaf68174757c50ab1aeebb61e059c1d1b");
  EXPECT_EQ(sha(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const std::pair<std::string, std::string> cases[] = {
      {to_hex(board_leaf_hash(board("Cats", "mine", 12, 0))), sha("Catsmine120")},
      {to_hex(board_leaf_hash(board("Cats", std::nullopt, std::nullopt, 0))), sha("Cats0")},
      {to_hex(board_leaf_hash(board("Cats", "", std::nullopt, 3))), sha("Cats3")},
      {to_hex(board_leaf_hash(board("猫", std::nullopt, -4, 1))), sha("\xe7\x8c\xab-41")},
      {to_hex(pin_leaf_hash(pin(77, std::nullopt, "hello", std::nullopt))), sha("77hello")},
      {to_hex(pin_leaf_hash(pin(-5, "l", "t", "a|b"))), sha("-5lta|b")},
      {to_hex(pin_leaf_hash(pin(std::nullopt, "", std::nullopt, ""))), sha("")},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);

  // The pieces are not delimited.
  EXPECT_EQ(board_leaf_hash(board("ab", std::nullopt, std::nullopt, 0)),
            board_leaf_hash(board("a", "b", std::nullopt, 0)));

  models::Collection c;
  c.remote_id = 9;
  c.title = "abc";
  c.seq = 3;
  EXPECT_EQ(to_hex(collection_leaf_hash(c)), sha("abc3"));

  // Only the listed fields count, and the timestamp is updated_at.
  models::Pin p = pin(77, std::nullopt, "hello", std::nullopt);
  const std::string before = pin_leaf_hash(p);
  p.updated_at = *models::Timestamp::from_unix(5);
  // This field enters a board's hash but not a pin's.
  p.is_private = 1;
  p.file_name = "other.jpg";
  EXPECT_EQ(pin_leaf_hash(p), before);
  EXPECT_EQ(PinLeaf(p).timestamp(), p.updated_at);
  EXPECT_EQ(to_hex(PinLeaf(p).id()), "00000000000000000001");
}

TEST(LeafHash, Tombstone) {
  // A tombstone keeps the id it is given and has twenty zero bytes, the length of a SHA-1 digest,
  // as its hash.
  const Tombstone t(hash_id(LeafKind::Pin, 1), *models::Timestamp::from_unix(7));
  EXPECT_EQ(to_hex(t.id()), "00000000000000000001");
  EXPECT_EQ(t.hash(), std::string(20, '\0'));
  EXPECT_EQ(t.timestamp(), *models::Timestamp::from_unix(7));
}

TEST(Hex, RoundTripsAndRefuses) {
  EXPECT_EQ(to_hex(std::string("\x00\xff\x1a", 3)), "00ff1a");
  EXPECT_EQ(util::from_hex("00FFa1"), std::string("\x00\xff\xa1", 3));
  // Empty input is valid and gives an empty string, while the inputs below give nullopt: an odd
  // number of digits, a letter beyond f or a space.
  EXPECT_EQ(util::from_hex(""), std::string());
  for (const char* bad : {"0", "0g", "zz", " 0"})
    EXPECT_EQ(util::from_hex(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tuvel_library::sync
