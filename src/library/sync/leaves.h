#pragma once

// The leaves of the library's records. A leaf hash is one SHA-1 over the synchronised fields in a
// fixed order, without separators: an absent or empty text adds nothing, numbers add their decimal
// text. The sync server computes the same bytes, so the order and forms are a wire format:
//
//   pin:        remote_board_id, link, raw_text, tags
//   board:      title, description, cover_id, is_private
//   collection: title, description, seq
//
// A record's leaf needs its remote id; callers skip records without one.

#include <optional>
#include <string>
#include <string_view>

#include "library/store/board.h"
#include "library/store/collection.h"
#include "library/store/pin.h"
#include "library/sync/hashtree/tree.h"
#include "library/sync/leaf_id.h"
#include "library/util/sha1.h"

namespace tuvel_library::sync {

using hashtree::tree::Hashable;

// Feeds the text when it is present and not empty.
void hash_update(util::Sha1& digest, const std::optional<std::string>& text);

std::string pin_leaf_hash(const models::Pin& pin);
std::string board_leaf_hash(const models::Board& board);
std::string collection_leaf_hash(const models::Collection& collection);

// The leaf of a pin, board or collection, which must have a remote id.
template <class Record, LeafKind Kind, std::string (*Hash)(const Record&)>
class RecordLeaf final : public Hashable {
 public:
  explicit RecordLeaf(const Record& record) : record_(record) {}
  std::string id() const override { return hash_id(Kind, *record_.remote_id); }
  std::string hash() const override { return Hash(record_); }
  models::Timestamp timestamp() const override { return record_.updated_at; }

 private:
  const Record& record_;
};

using PinLeaf = RecordLeaf<models::Pin, LeafKind::Pin, &pin_leaf_hash>;
using BoardLeaf = RecordLeaf<models::Board, LeafKind::Board, &board_leaf_hash>;
using CollectionLeaf = RecordLeaf<models::Collection, LeafKind::Collection, &collection_leaf_hash>;

// The leaf of an object deleted here: the hash of 20 zero bytes at the deletion time.
class Tombstone final : public Hashable {
 public:
  Tombstone(std::string leaf_id, models::Timestamp deleted_at)
      : leaf_id_(std::move(leaf_id)), ts_(deleted_at) {}
  std::string id() const override { return leaf_id_; }
  std::string hash() const override { return std::string(util::kSha1Length, '\0'); }
  models::Timestamp timestamp() const override { return ts_; }

 private:
  std::string leaf_id_;
  models::Timestamp ts_;
};

}  // namespace tuvel_library::sync
