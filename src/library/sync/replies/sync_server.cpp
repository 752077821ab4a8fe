/*
 * Turns the sync server's JSON into typed replies, and their hexadecimal text into raw bytes. This
 * takes two steps: deserialize checks the JSON shape and keeps ids and hashes as text, then
 * decode_hashes and decode_leaves convert that text. The first step reports JSON errors, the
 * second sync errors that quote the offending value. Both decoders give a full result or an error,
 * never a partial list.
 */
#include "library/sync/replies/sync_server.h"

#include <fmt/format.h>

#include <charconv>

#include "base/json/engine.h"
#include "library/sync/leaf_id.h"
#include "library/util/hex.h"

namespace tuvel_library::jobs::sync {
namespace {

namespace json = tuvel_base::json;

using Buckets = std::map<std::uint32_t, std::vector<std::string>>;

// An object whose member names are bucket numbers in decimal.
json::Result<Buckets> read_buckets(json::Value&& value) {
  json::Object* object = value.if_object();
  if (object == nullptr) return std::unexpected(json::Error::invalid_type(value, "a map"));
  Buckets out;
  // The members are taken by mutable reference because each hash list is moved out of the object.
  for (json::Member& m : *object) {
    std::uint32_t bucket = 0;
    const char* end = m.key.data() + m.key.size();
    const auto [at, ec] = std::from_chars(m.key.data(), end, bucket);
    // The whole name must be a number that fits 32 bits: "12" is bucket 12, while "12a", "-1" and
    // "4294967296" are refused. Without the test against end, "12a" would pass as 12.
    if (m.key.empty() || ec != std::errc() || at != end) {
      return std::unexpected(json::Error::invalid_value(json::Value(m.key), "u32"));
    }
    auto hashes = json::text_list.read(std::move(m.value));
    if (!hashes) return std::unexpected(std::move(hashes.error()));
    // Names that differ only in leading zeros, such as "7" and "07", mean the same bucket, and the
    // later one replaces the earlier.
    out[bucket] = std::move(*hashes);
  }
  return out;
}

// The map needs a reader of its own because JSON member names are text while the buckets are keyed
// by number.
constexpr auto kBucketsResponseReader =
    json::record<BucketsResponse>(
        "struct BucketsResponse", json::field("level", &BucketsResponse::level, json::u32),
        json::field("buckets", &BucketsResponse::buckets, json::reader<&read_buckets>))
        .with_reply_array_form();

// The id and hash stay hexadecimal text here; decode_leaves turns them into bytes.
constexpr auto kSegmentNodeReader =
    json::record<SegmentNode>("struct SegmentNode", json::field("id", &SegmentNode::id, json::text),
                              json::field("ts", &SegmentNode::ts, json::i64),
                              json::field("hash", &SegmentNode::hash, json::text))
        .with_reply_array_form();

constexpr auto kSegmentResponseReader =
    json::record<SegmentResponse>(
        "struct SegmentResponse", json::field("segment", &SegmentResponse::segment, json::u32),
        json::field("nodes", &SegmentResponse::nodes, json::list_of(json::nested<SegmentNode>)))
        .with_reply_array_form();

// The result holds one byte for two digits, so 40 digits give 20 bytes. The what text only names
// the value in the error message.
std::expected<std::string, error::Error> decode_hex(std::string_view what,
                                                    const std::string& text) {
  auto bytes = util::from_hex(text);
  if (!bytes) {
    return std::unexpected(
        error::Error::sync(fmt::format("Invalid {} from sync server: {}", what, text)));
  }
  return std::move(*bytes);
}

}  // namespace

json::Result<BucketsResponse> BucketsResponse::deserialize(json::Value&& value) {
  return kBucketsResponseReader.read(std::move(value));
}

json::Result<SegmentNode> SegmentNode::deserialize(json::Value&& value) {
  return kSegmentNodeReader.read(std::move(value));
}

json::Result<SegmentResponse> SegmentResponse::deserialize(json::Value&& value) {
  return kSegmentResponseReader.read(std::move(value));
}

// Keeps the order of the input, so a hash's position still tells which node it belongs to. The
// first text that is not hexadecimal fails the whole call; an empty list gives an empty list.
std::expected<std::vector<std::string>, error::Error> decode_hashes(
    const std::vector<std::string>& hashes) {
  std::vector<std::string> out;
  out.reserve(hashes.size());
  for (const std::string& text : hashes) {
    auto bytes = decode_hex("node hash", text);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out.push_back(std::move(*bytes));
  }
  return out;
}

std::expected<std::vector<tuvel_library::hashtree::store::HashTreeLeaf>, error::Error> decode_leaves(
    const SegmentResponse& reply) {
  std::vector<tuvel_library::hashtree::store::HashTreeLeaf> out;
  out.reserve(reply.nodes.size());
  for (const SegmentNode& node : reply.nodes) {
    auto id = decode_hex("leaf id", node.id);
    if (!id) return std::unexpected(std::move(id.error()));
    // Valid hexadecimal is not enough: decode_hash_id reads 10 bytes without checking the length,
    // so an id of other than 20 digits must stop here.
    if (id->size() != tuvel_library::sync::kLeafIdLength) {
      return std::unexpected(
          error::Error::sync(fmt::format("Invalid leaf id from sync server: {}", node.id)));
    }
    auto hash = decode_hex("leaf hash", node.hash);
    if (!hash) return std::unexpected(std::move(hash.error()));
    // The conversion can fail for a number that is no valid time, and one such node refuses the
    // whole segment.
    auto ts = models::Timestamp::from_unix(node.ts);
    if (!ts) {
      return std::unexpected(
          error::Error::sync(fmt::format("Invalid leaf time from sync server: {}", node.ts)));
    }
    // Nodes carry no segment number of their own, so each leaf gets the one of the reply.
    out.push_back(tuvel_library::hashtree::store::HashTreeLeaf{
        std::move(*id), static_cast<std::int32_t>(reply.segment), *ts, std::move(*hash)});
  }
  return out;
}

}  // namespace tuvel_library::jobs::sync
