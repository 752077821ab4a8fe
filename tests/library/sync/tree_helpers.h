#pragma once

// Helpers of the hash-tree tests: leaves made up for a test, leaf ids that fall into a chosen
// segment, the whole tree's node hashes for comparisons, and the log of one stretch of a test.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/log_lines.h"
#include "fakes/test_log.h"
#include "library/jobs/remote_id.h"
#include "library/sync/hashtree/tree.h"
#include "library/sync/leaf_id.h"
#include "library/util/hex.h"
#include "library/util/murmur3.h"

namespace tuvel_library::testing {

namespace tree = hashtree::tree;

// The object a hash-tree job names.
inline jobs::job::RemoteId remote_id_of(sync::LeafKind kind, std::int64_t id) {
  using R = jobs::job::RemoteId;
  switch (kind) {
    case sync::LeafKind::Pin:
      return R{R::Pin{id}};
    case sync::LeafKind::Board:
      return R{R::Board{id}};
    case sync::LeafKind::Collection:
      break;
  }
  return R{R::Collection{id}};
}

inline models::Timestamp at(std::int64_t unix_seconds) {
  return *models::Timestamp::from_unix(unix_seconds);
}

// A leaf with a made-up hash of 20 copies of `fill` ('\0' makes a tombstone).
inline tree::HashTreeLeaf leaf(std::string id, char fill, std::int64_t ts = 1000) {
  return tree::HashTreeLeaf{std::move(id), 0, at(ts), std::string(20, fill)};
}

// The first `n` pin leaf ids, by ascending remote id from `from`, that fall into `segment`.
inline std::vector<std::string> ids_in_segment(std::uint32_t segment, std::size_t n,
                                               std::int64_t from = 1) {
  std::vector<std::string> out;
  for (std::int64_t remote = from; out.size() < n; ++remote) {
    std::string id = sync::hash_id(sync::LeafKind::Pin, remote);
    if (util::murmur3_32(id, 0) % 1024 == segment) out.push_back(std::move(id));
  }
  return out;
}

// Every bucket of the tree, lowest level first, each node in hexadecimal.
inline std::vector<std::string> all_nodes(tree::HashTree& t) {
  std::vector<std::string> out;
  const auto add = [&](std::uint32_t level, std::uint32_t bucket) {
    auto b = t.get_bucket({level, bucket});
    EXPECT_TRUE(b) << b.error().text();
    if (!b) return;
    for (const std::string& node : *b) out.push_back(util::to_hex(node));
  };
  for (std::uint32_t b = 0; b < 32; ++b) add(2, b);
  add(1, 0);
  add(0, 0);
  return out;
}

// "" when both trees hold the same nodes, else where they first differ.
inline std::string first_difference(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b) {
  if (a.size() != b.size()) return "sizes differ";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return "node " + std::to_string(i) + ": " + a[i] + " <> " + b[i];
  }
  return "";
}

// What was logged from its construction on, under one target.
class LogSpan {
 public:
  explicit LogSpan(std::string target) : target_(std::move(target)) {
    tuvel_test::use_test_log();
    start_ = tuvel_test::test_log_text().size();
  }
  // "LEVEL message" for each record.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string text = tuvel_test::test_log_text().substr(start_);
    for (const std::string& record : tuvel_test::log_records(text)) {
      const auto open = record.find(" [" + target_ + " ");
      const auto dash = record.find("] - ");
      if (open == std::string::npos || dash == std::string::npos) continue;
      out.push_back(record.substr(0, record.find(' ')) + " " +
                    record.substr(dash + 4, record.find_last_not_of('\n') - dash - 3));
    }
    return out;
  }

 private:
  std::string target_;
  std::size_t start_ = 0;
};

}  // namespace tuvel_library::testing
