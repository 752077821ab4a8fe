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

class PinLeaf final : public Hashable {
 public:
  explicit PinLeaf(const models::Pin& pin) : pin_(pin) {}
  std::string id() const override { return hash_id(LeafKind::Pin, *pin_.remote_id); }
  std::string hash() const override { return pin_leaf_hash(pin_); }
  models::Timestamp timestamp() const override { return pin_.updated_at; }

 private:
  const models::Pin& pin_;
};

class BoardLeaf final : public Hashable {
 public:
  explicit BoardLeaf(const models::Board& board) : board_(board) {}
  std::string id() const override { return hash_id(LeafKind::Board, *board_.remote_id); }
  std::string hash() const override { return board_leaf_hash(board_); }
  models::Timestamp timestamp() const override { return board_.updated_at; }

 private:
  const models::Board& board_;
};

class CollectionLeaf final : public Hashable {
 public:
  explicit CollectionLeaf(const models::Collection& collection) : collection_(collection) {}
  std::string id() const override { return hash_id(LeafKind::Collection, *collection_.remote_id); }
  std::string hash() const override { return collection_leaf_hash(collection_); }
  models::Timestamp timestamp() const override { return collection_.updated_at; }

 private:
  const models::Collection& collection_;
};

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
