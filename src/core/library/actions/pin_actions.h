#pragma once

// The actions that edit pins in bulk, rewrite tags across the library and fill or empty virtual
// boards. They take their pins one at a time from a `PinSelection` (the message's ids, or a
// page's selection), at most five per step, and write nothing but their own entry. None pauses.
// The moves and deletions of one step are written in one transaction.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/library/selection.h"
#include "core/router/action.h"

namespace tuvel_core::library::actions {

using selection::PinSelection;

// Per pin with progress: 0 of total first, then after each pin, and a finished report. A pin the
// library refused still counts as done, but the entry tells how many were refused and why:
// after each step that refused one, {"error": the first refusal's text, "failed_pins": count}.
struct PinProgressAction : Action {
  explicit PinProgressAction(PinSelection pins) : total(pins.len()), selection(std::move(pins)) {}
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t failed = 0;
  PinSelection selection;

  ActionStep poll(EventContext& ctx, ActionId id) override;

 protected:
  // The pins of one step, in selection order; each one refused goes to `refused`.
  virtual void apply(EventContext& ctx, std::span<const std::int64_t> pins) = 0;
  virtual std::string_view log_target() const = 0;
  void refused(std::string text);

 private:
  void flush(EventContext& ctx);
  // The text of the first refusal.
  std::optional<std::string> failure_;
};

struct DeletePinAction final : PinProgressAction {
  using PinProgressAction::PinProgressAction;

 protected:
  void apply(EventContext& ctx, std::span<const std::int64_t> pins) override;
  std::string_view log_target() const override;
};

struct AddToVBoardAction final : PinProgressAction {
  AddToVBoardAction(PinSelection pins, std::int64_t vboard)
      : PinProgressAction(std::move(pins)), vboard_id(vboard) {}
  std::int64_t vboard_id;

 protected:
  void apply(EventContext& ctx, std::span<const std::int64_t> pins) override;
  std::string_view log_target() const override;
};

struct RemoveFromVBoardAction final : PinProgressAction {
  RemoveFromVBoardAction(PinSelection pins, std::int64_t vboard)
      : PinProgressAction(std::move(pins)), vboard_id(vboard) {}
  std::int64_t vboard_id;

 protected:
  void apply(EventContext& ctx, std::span<const std::int64_t> pins) override;
  std::string_view log_target() const override;
};

// Board -1: a first step creates the board `board_title` (none: the action fails with an error
// in its entry), the pins then move there. Any other board must exist: else the action ends with
// an error in its entry and moves nothing.
struct MovePinAction final : PinProgressAction {
  MovePinAction(PinSelection pins, std::int64_t board, std::optional<std::string> title)
      : PinProgressAction(std::move(pins)), board_id(board), board_title(std::move(title)) {}
  std::int64_t board_id;
  std::optional<std::string> board_title;
  // The target board was created or found.
  bool board_found = false;

  ActionStep poll(EventContext& ctx, ActionId id) override;

 protected:
  void apply(EventContext& ctx, std::span<const std::int64_t> pins) override;
  std::string_view log_target() const override;
};

// Per pin without progress.
struct PinEditAction : Action {
  explicit PinEditAction(PinSelection pins) : selection(std::move(pins)) {}
  PinSelection selection;

  ActionStep poll(EventContext& ctx, ActionId id) final;

 protected:
  virtual void apply(EventContext& ctx, std::int64_t pin) = 0;
  virtual std::string_view log_target() const = 0;
};

struct UpdatePinDescriptionAction final : PinEditAction {
  UpdatePinDescriptionAction(PinSelection pins, std::string text)
      : PinEditAction(std::move(pins)), description(std::move(text)) {}
  std::string description;

 protected:
  void apply(EventContext& ctx, std::int64_t pin) override;
  std::string_view log_target() const override;
};

struct UpdatePinLinkAction final : PinEditAction {
  UpdatePinLinkAction(PinSelection pins, std::string text)
      : PinEditAction(std::move(pins)), link(std::move(text)) {}
  std::string link;

 protected:
  void apply(EventContext& ctx, std::int64_t pin) override;
  std::string_view log_target() const override;
};

// `add`: the tags follow each pin's own; otherwise they replace them.
struct UpdatePinTagsAction final : PinEditAction {
  UpdatePinTagsAction(PinSelection pins, std::vector<std::string> names, bool append)
      : PinEditAction(std::move(pins)), tags(std::move(names)), add(append) {}
  std::vector<std::string> tags;
  bool add;

 protected:
  void apply(EventContext& ctx, std::int64_t pin) override;
  std::string_view log_target() const override;
};

// Renames (`to` set) or deletes (`to` none) tags on every pin that carries them. The first steps
// find the pins in the library, a page of pins per step, each pin once; later steps rewrite five
// pins each.
struct UpdateTagsAction final : Action {
  struct Rule {
    std::string from;
    std::optional<std::string> to;
    bool operator==(const Rule&) const = default;
  };

  UpdateTagsAction(std::vector<std::string> names, std::optional<std::string> to);

  // The rule of the first `from` equal to the name, bytewise: its `to` (none deletes); a name no
  // rule names stays.
  std::optional<std::string> update_tag(const std::string& name) const;

  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::vector<std::string> tags;
  std::vector<Rule> rules;
  std::deque<std::int64_t> queue;
  bool searched = false;
  // The search reads below this pin id next (none: from the newest).
  std::optional<std::int64_t> search_below;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

// One step; its outcome is dropped.
struct EmptyVBoardAction final : Action {
  std::int64_t vboard_id = 0;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

}  // namespace tuvel_core::library::actions
