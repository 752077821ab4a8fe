/*
 * Computes the leaf hash of a pin, a board or a collection by streaming its fields into one SHA-1,
 * so the order of the update calls in each function decides the result.
 */
#include "library/sync/leaves.h"

namespace tuvel_library::sync {
namespace {

void feed_number(util::Sha1& digest, std::int64_t n) { digest.update(std::to_string(n)); }

}  // namespace

// An absent text and an empty one leave the digest in the same state, so a change from one to the
// other does not change the leaf.
void hash_update(util::Sha1& digest, const std::optional<std::string>& text) {
  if (text) digest.update(*text);
}

// A pin with remote_board_id 12, no link, raw_text "hi" and no tags hashes the bytes "12hi".
std::string pin_leaf_hash(const models::Pin& pin) {
  util::Sha1 digest;
  if (pin.remote_board_id) feed_number(digest, *pin.remote_board_id);
  hash_update(digest, pin.link);
  hash_update(digest, pin.raw_text);
  hash_update(digest, pin.tags);
  return digest.finish();
}

std::string board_leaf_hash(const models::Board& board) {
  util::Sha1 digest;
  digest.update(board.title);
  hash_update(digest, board.description);
  if (board.cover_id) feed_number(digest, *board.cover_id);
  // Fed even when it is 0: title "Art" without description, cover_id 7 and is_private 0 hash as
  // "Art70".
  feed_number(digest, board.is_private);
  return digest.finish();
}

std::string collection_leaf_hash(const models::Collection& collection) {
  util::Sha1 digest;
  digest.update(collection.title);
  hash_update(digest, collection.description);
  // Not optional, so a seq of 0 still adds the character "0".
  feed_number(digest, collection.seq);
  return digest.finish();
}

}  // namespace tuvel_library::sync
