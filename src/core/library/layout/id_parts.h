#pragma once

// A hash table keyed by pin id cut into many small tables by the id's hash, for tables that grow
// with every pin the user scrolls past. One table of a million entries hashes all of them again
// each time it doubles, a stop of a few hundred milliseconds; here each part grows on its own,
// and the parts' load limits are spread over a doubling, so that they grow at different sizes:
// the same work in all, a small part of the entries at a time.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tuvel_core::library::layout {

template <class Table>
class IdParts {
 public:
  static constexpr std::size_t kParts = 1024;

  IdParts() {
    for (std::size_t k = 0; k < kParts; ++k) {
      parts_[k].max_load_factor(
          static_cast<float>(std::exp2(static_cast<double>(k) / static_cast<double>(kParts))));
    }
  }

  // The part that holds `id` if anything does.
  Table& part(std::int64_t id) { return parts_[index(id)]; }
  const Table& part(std::int64_t id) const { return parts_[index(id)]; }

  void clear() {
    for (Table& t : parts_) t.clear();
  }

 private:
  static std::size_t index(std::int64_t id) {
    // Fibonacci hashing: the top bits of the product depend on every bit of the id.
    constexpr unsigned kShift = 64 - 10;
    static_assert(std::size_t{1} << (64 - kShift) == kParts);
    return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL) >>
                                    kShift);
  }

  std::array<Table, kParts> parts_;
};

}  // namespace tuvel_core::library::layout
