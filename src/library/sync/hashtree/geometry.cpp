/*
 * Renders hash tree addresses as text, widest coordinate first, so a node reads as its bucket's
 * pair plus an index.
 */
#include "library/sync/hashtree/geometry.h"

#include <fmt/format.h>

namespace tuvel_library::hashtree::tree {

std::string BucketId::debug() const { return fmt::format("BucketId({}, {})", level, bucket); }

std::string NodeId::debug() const { return fmt::format("NodeId({}, {}, {})", level, bucket, node); }

}  // namespace tuvel_library::hashtree::tree
