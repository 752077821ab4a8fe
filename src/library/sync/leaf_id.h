#pragma once

// Leaf ids of the hash tree: 10 bytes, the object's kind as 16 bits and its service id as 64 bits,
// both big-endian. The sync server names leaves the same way (as 20 hexadecimal digits).

#include <cstdint>
#include <string>
#include <string_view>

namespace tuvel_library::sync {

inline constexpr std::size_t kLeafIdLength = 10;

// The kinds of leaf; the numbers are the wire codes.
enum class LeafKind : std::uint16_t { Pin = 0, Board = 1, Collection = 2 };

struct DecodedLeafId {
  std::uint16_t kind = 0;  // any value; 0, 1 and 2 are the known kinds
  std::int64_t remote_id = 0;
  bool operator==(const DecodedLeafId&) const = default;
};

std::string hash_id(std::uint16_t kind, std::int64_t remote_id);
inline std::string hash_id(LeafKind kind, std::int64_t remote_id) {
  return hash_id(static_cast<std::uint16_t>(kind), remote_id);
}
// The inverse of `hash_id`; reads the first 10 bytes, which the id must have.
DecodedLeafId decode_hash_id(std::string_view id);

}  // namespace tuvel_library::sync
