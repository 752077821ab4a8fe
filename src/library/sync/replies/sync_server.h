#pragma once

// The sync server's replies: the node hashes of some buckets of one level, and the leaves of one
// segment, with ids and hashes as hexadecimal text and leaf times as Unix seconds. Each reads from
// an object by key or from an array of its values in field order.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "base/json/error.h"
#include "base/json/value.h"
#include "library/error/error.h"
#include "library/sync/hashtree/rows.h"

namespace tuvel_library::jobs::sync {

struct BucketsResponse {
  std::uint32_t level = 0;
  // Bucket number (a decimal member name) to its node hashes in node order.
  std::map<std::uint32_t, std::vector<std::string>> buckets;

  static tuvel_base::json::Result<BucketsResponse> deserialize(tuvel_base::json::Value&& value);
  bool operator==(const BucketsResponse&) const = default;
};

struct SegmentNode {
  std::string id;       // 20 hexadecimal digits
  std::int64_t ts = 0;  // seconds since 1970-01-01 00:00:00 UTC
  std::string hash;     // 40 hexadecimal digits, all zero for a deleted object

  static tuvel_base::json::Result<SegmentNode> deserialize(tuvel_base::json::Value&& value);
  bool operator==(const SegmentNode&) const = default;
};

struct SegmentResponse {
  std::uint32_t segment = 0;
  std::vector<SegmentNode> nodes;

  static tuvel_base::json::Result<SegmentResponse> deserialize(tuvel_base::json::Value&& value);
  bool operator==(const SegmentResponse&) const = default;
};

// The hashes as bytes, for a bucket comparison. A text that is not hexadecimal is a Sync error.
std::expected<std::vector<std::string>, error::Error> decode_hashes(
    const std::vector<std::string>& hashes);
// The leaves as the tree compares them. A leaf whose id or hash is not hexadecimal, whose id is
// not 10 bytes, or whose time no timestamp can hold, is a Sync error.
std::expected<std::vector<tuvel_library::hashtree::store::HashTreeLeaf>, error::Error>
decode_leaves(const SegmentResponse& reply);

}  // namespace tuvel_library::jobs::sync
