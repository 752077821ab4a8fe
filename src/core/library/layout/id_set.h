#pragma once

// A set of pin ids in one flat array (open addressing, linear probing), for the large sets of ids
// a layout looks up once per placed cell. A node-based set costs a few cache misses a lookup once
// it holds a million ids spread over the heap; here a lookup reads one or two adjacent slots.
//
// The table doubles when its fill passes `max_load_factor() / 2` (a node-based table's limit of
// 1 to 2 entries a bucket becomes 0.5 to 1 of the slots, so that the parts of `IdParts` keep
// growing at different sizes). Erasing shifts the following entries back: no tombstones.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tuvel_core::library::layout {

class IdSet {
 public:
  IdSet() = default;

  // Sets the fill limit before the next growth: `factor / 2` of the slots, kept within
  // [0.25, 0.875] so that probing stays short and a free slot always remains.
  void max_load_factor(float factor) {
    float limit = factor / 2;
    if (!(limit >= 0.25f)) limit = 0.25f;
    if (limit > 0.875f) limit = 0.875f;
    limit_ = limit;
  }

  std::size_t size() const { return size_ + (has_empty_key_ ? 1 : 0); }
  bool empty() const { return size() == 0; }

  bool contains(std::int64_t id) const {
    if (id == kEmpty) return has_empty_key_;
    if (slots_.empty()) return false;
    for (std::size_t at = home(id);; at = (at + 1) & mask()) {
      if (slots_[at] == id) return true;
      if (slots_[at] == kEmpty) return false;
    }
  }

  // True in `.second` when `id` was not there before (as std::unordered_set::insert).
  std::pair<std::int64_t, bool> insert(std::int64_t id) {
    if (id == kEmpty) return {id, !std::exchange(has_empty_key_, true)};
    if (static_cast<double>(size_ + 1) > static_cast<double>(slots_.size()) * limit_) grow();
    std::size_t at = home(id);
    for (;; at = (at + 1) & mask()) {
      if (slots_[at] == id) return {id, false};
      if (slots_[at] == kEmpty) break;
    }
    slots_[at] = id;
    ++size_;
    return {id, true};
  }

  // The number of ids removed (0 or 1).
  std::size_t erase(std::int64_t id) {
    if (id == kEmpty) return std::exchange(has_empty_key_, false) ? 1 : 0;
    if (slots_.empty()) return 0;
    std::size_t at = home(id);
    for (;; at = (at + 1) & mask()) {
      if (slots_[at] == kEmpty) return 0;
      if (slots_[at] == id) break;
    }
    // Moves back each following entry of the run whose home is not between the hole and it.
    std::size_t hole = at;
    for (std::size_t next = (hole + 1) & mask(); slots_[next] != kEmpty;
         next = (next + 1) & mask()) {
      const std::size_t want = home(slots_[next]);
      const bool stays = hole <= next ? (hole < want && want <= next) : (hole < want || want <= next);
      if (stays) continue;
      slots_[hole] = slots_[next];
      hole = next;
    }
    slots_[hole] = kEmpty;
    --size_;
    return 1;
  }

  // Empties the set and gives its slots back.
  void clear() {
    std::vector<std::int64_t>().swap(slots_);
    size_ = 0;
    has_empty_key_ = false;
  }

 private:
  // The one id that marks a free slot; a set holding it keeps that in `has_empty_key_`.
  static constexpr std::int64_t kEmpty = INT64_MIN;
  static constexpr std::size_t kFirstSlots = 16;

  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t home(std::int64_t id) const {
    // A mix of all the id's bits into the low ones (the parts of `IdParts` are chosen by the top
    // bits of another product, the same within a part).
    auto x = static_cast<std::uint64_t>(id);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x) & mask();
  }
  void grow() {
    std::vector<std::int64_t> old = std::move(slots_);
    std::size_t n = old.empty() ? kFirstSlots : old.size() * 2;
    while (static_cast<double>(size_ + 1) > static_cast<double>(n) * limit_) n *= 2;
    slots_.assign(n, kEmpty);
    for (const std::int64_t id : old) {
      if (id == kEmpty) continue;
      std::size_t at = home(id);
      while (slots_[at] != kEmpty) at = (at + 1) & mask();
      slots_[at] = id;
    }
  }

  std::vector<std::int64_t> slots_;
  // The ids in `slots_`.
  std::size_t size_ = 0;
  float limit_ = 0.5f;
  bool has_empty_key_ = false;
};

}  // namespace tuvel_core::library::layout
