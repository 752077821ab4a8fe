#pragma once

// The trace recorder: timing samples of the channel's work in one bounded, in-memory store.
//
// Sampling is off until `enable_config`. While it is off a recording site costs one atomic read:
// no clock, no allocation, no lock. A payload that needs building (a number, a formatted text)
// should therefore be passed as a callable, which runs only when sampling is on:
//
//   auto block = trace::global().block("send", trace::kRpcCategories);
//   auto block = trace::global().block_payload("handle notif", trace::kRpcCategories, method);
//   auto block = trace::global().block_payload("do_idle", trace::kRpcCategories,
//                                              [&] { return fmt::format("token: {}", token); });

#include <atomic>
#include <concepts>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "trace/categories.h"
#include "trace/config.h"
#include "trace/fixed_lifo_deque.h"
#include "trace/sample.h"
#include "trace/sample_guard.h"
#include "trace/static_text.h"

namespace tuvel_core::trace {

// A callable that builds a payload text on demand.
template <class F>
concept PayloadMaker =
    std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, std::string>;

class Trace {
 public:
  // Sampling off, store empty with limit 0: how the process starts. Tests build their own;
  // everything else records into `global()`.
  Trace() = default;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  bool is_enabled() const { return enabled_.load(std::memory_order_acquire); }

  // Sampling on with `config`'s limit; samples already stored stay (the oldest beyond the new
  // limit are dropped).
  void enable_config(const Config& config);
  // Sampling off; every stored sample is dropped and its storage released.
  void disable();

  // Stores `sample` whatever the enabled flag says; only the store's limit decides.
  void record(Sample sample);

  SampleGuard block(StaticText name, const CategoriesT& categories) {
    if (!is_enabled()) return {};
    return SampleGuard::open(*this, name, categories, std::nullopt);
  }
  SampleGuard block_payload(StaticText name, const CategoriesT& categories,
                            std::string_view payload) {
    if (!is_enabled()) return {};
    return SampleGuard::open(*this, name, categories, std::string(payload));
  }
  template <PayloadMaker F>
  SampleGuard block_payload(StaticText name, const CategoriesT& categories, F&& make_payload) {
    if (!is_enabled()) return {};
    return SampleGuard::open(*this, name, categories, std::string(make_payload()));
  }

  void instant(StaticText name, const CategoriesT& categories) {
    if (!is_enabled()) return;
    record(Sample::new_instant(name, categories, std::nullopt));
  }
  void instant_payload(StaticText name, const CategoriesT& categories, std::string_view payload) {
    if (!is_enabled()) return;
    record(Sample::new_instant(name, categories, std::string(payload)));
  }
  template <PayloadMaker F>
  void instant_payload(StaticText name, const CategoriesT& categories, F&& make_payload) {
    if (!is_enabled()) return;
    record(Sample::new_instant(name, categories, std::string(make_payload())));
  }

  // Copies of the stored samples, oldest first, preceded by a "process_name" entry and one
  // "thread_name" entry per thread name seen (and per change of a thread's name). Unsorted: the
  // metadata entries carry the oldest timestamp / 1000, which puts them first once sorted.
  std::vector<Sample> samples_cloned_unsorted() const;

 private:
  // Written only under `mutex_`; read without it by every recording site.
  std::atomic<bool> enabled_{false};
  mutable std::mutex mutex_;
  FixedLifoDeque<Sample> samples_;
};

// The process-wide recorder, built on first use; it lives until the process ends.
Trace& global();

}  // namespace tuvel_core::trace
