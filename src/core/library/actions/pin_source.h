#pragma once

// The pins a user action works on, handed out one id at a time. The library routing builds the
// explicit list of the message's ids; a page may hand over its own selection through this
// interface (one that pages through a list while it is read).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tuvel_core {
struct EventContext;
}

namespace tuvel_core::library::actions {

class PinSource {
 public:
  virtual ~PinSource() = default;
  // The next id; none once exhausted (and at every later call). A failure is the text of the
  // library read behind the selection.
  virtual std::expected<std::optional<std::int64_t>, std::string> next(EventContext& ctx) = 0;
  // The number of pins the selection counts.
  virtual std::uint64_t len() const = 0;
};

// The ids as given, in order, repeats included; never fails.
class PinList final : public PinSource {
 public:
  explicit PinList(std::vector<std::int64_t> ids) : ids_(std::move(ids)) {}
  std::expected<std::optional<std::int64_t>, std::string> next(EventContext&) override {
    if (at_ == ids_.size()) return std::nullopt;
    return ids_[at_++];
  }
  std::uint64_t len() const override { return ids_.size(); }
  const std::vector<std::int64_t>& ids() const { return ids_; }

 private:
  std::vector<std::int64_t> ids_;
  std::size_t at_ = 0;
};

inline std::unique_ptr<PinSource> include(std::vector<std::int64_t> ids) {
  return std::make_unique<PinList>(std::move(ids));
}

}  // namespace tuvel_core::library::actions
