#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tuvel_core::trace {

// A bounded queue, oldest first, that drops its oldest elements to make room for new ones.
// Stored as a ring over a vector that grows up to the limit and never past it, so a full
// queue reuses its slots instead of allocating. `T` must be default-constructible: a dropped
// element's slot is reset to `T{}` so that what it owned is freed at once.
template <class T>
class FixedLifoDeque {
 public:
  static FixedLifoDeque with_limit(std::size_t limit) {
    FixedLifoDeque deque;
    deque.limit_ = limit;
    return deque;
  }

  // Drops the oldest elements so that `count` more fit within the limit (at most all of them).
  void drop_excess_for_inserting(std::size_t count) {
    if (size_ + count <= limit_) return;
    std::size_t drop = std::min(size_ + count - limit_, size_);
    for (std::size_t i = 0; i < drop; ++i) {
      slots_[head_] = T{};
      head_ = (head_ + 1) % slots_.size();
    }
    size_ -= drop;
    if (size_ == 0) head_ = 0;
  }

  void push_back(T value) {
    drop_excess_for_inserting(1);
    // With a limit of 0 the element would be dropped again at once.
    if (limit_ == 0) return;
    if (size_ < slots_.size()) {
      slots_[(head_ + size_) % slots_.size()] = std::move(value);
    } else {
      linearize();
      if (slots_.size() == slots_.capacity()) {
        slots_.reserve(std::min(limit_, std::max<std::size_t>(2 * slots_.size(), 8)));
      }
      slots_.push_back(std::move(value));
    }
    ++size_;
  }

  // A lower limit keeps the newest elements; either way spare storage is given back.
  void reset_limit(std::size_t limit) {
    if (limit < limit_) drop_excess_for_inserting(limit_ - limit);
    limit_ = limit;
    std::vector<T> kept;
    kept.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) kept.push_back(std::move((*this)[i]));
    slots_ = std::move(kept);
    head_ = 0;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t limit() const { return limit_; }
  // Elements the storage holds room for.
  std::size_t capacity() const { return slots_.capacity(); }

  // The i-th oldest element.
  const T& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
  T& operator[](std::size_t i) { return slots_[(head_ + i) % slots_.size()]; }

  template <class F>
  void for_each(F&& visit) const {
    for (std::size_t i = 0; i < size_; ++i) visit((*this)[i]);
  }

 private:
  // Puts the oldest element into slot 0, so that the vector can grow at its end.
  void linearize() {
    if (head_ == 0) return;
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;  // slot of the oldest element
  std::size_t size_ = 0;
  std::size_t limit_ = 0;
};

}  // namespace tuvel_core::trace
