#pragma once

// Addresses inside the hash tree: a bucket of node hashes by (level, bucket), a node by
// (level, bucket, node). Level 0 holds the root; the lowest level holds one node per segment.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tuvel_library::hashtree::tree {

struct BucketId {
  std::uint32_t level = 0;
  std::uint32_t bucket = 0;

  // "BucketId(2, 5)".
  std::string debug() const;
  auto operator<=>(const BucketId&) const = default;
};

struct NodeId {
  std::uint32_t level = 0;
  std::uint32_t bucket = 0;
  std::size_t node = 0;

  // "NodeId(2, 5, 7)".
  std::string debug() const;
  auto operator<=>(const NodeId&) const = default;
};

}  // namespace tuvel_library::hashtree::tree
