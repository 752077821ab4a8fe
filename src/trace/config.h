#pragma once

#include <cstddef>

namespace tuvel_core::trace {

// How many samples the recorder may hold. Sizes in bytes count a fixed 216 bytes a sample.
class Config {
 public:
  static constexpr std::size_t kBytesPerSample = 216;

  static constexpr Config with_limit_bytes(std::size_t bytes) {
    return Config(bytes / kBytesPerSample);
  }
  // 1 MiB worth of samples: 4854.
  static constexpr Config defaults() { return with_limit_bytes(1024 * 1024); }

  constexpr std::size_t max_samples() const { return max_samples_; }
  constexpr std::size_t max_size_in_bytes() const { return max_samples_ * kBytesPerSample; }

 private:
  constexpr explicit Config(std::size_t max_samples) : max_samples_(max_samples) {}

  std::size_t max_samples_;
};

}  // namespace tuvel_core::trace
