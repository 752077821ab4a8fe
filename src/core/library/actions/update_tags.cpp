// Renaming and deleting tags across the library.

#include <algorithm>

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/actions/pin_actions.h"
#include "library/library.h"
#include "library/store/pin_query.h"

namespace tuvel_core::library::actions {

namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::actions::update_tags";
constexpr int kTagPinsPerStep = 5;
// Pins read per search step, newest first below the last one read.
constexpr std::int32_t kSearchPage = 1000;

}  // namespace

UpdateTagsAction::UpdateTagsAction(std::vector<std::string> names, std::optional<std::string> to)
    : tags(std::move(names)) {
  for (const std::string& name : tags) rules.push_back(Rule{name, to});
}

std::optional<std::string> UpdateTagsAction::update_tag(const std::string& name) const {
  for (const Rule& rule : rules) {
    if (rule.from == name) return rule.to;
  }
  return name;
}

ActionStep UpdateTagsAction::poll(EventContext& ctx, ActionId id) {
  auto& lib = ctx.lib();
  if (!searched) {
    // The pins are found in the library itself, a page per step, so every pin of a tag is
    // rewritten however many carry it (the search index answers at most its top hits, and may
    // lag behind the last edits).
    if (!tags.empty()) {
      const auto query = tuvel_library::store::Query::builder()
                             .all()
                             .offset(search_below)
                             .limit(kSearchPage)
                             .build();
      auto pins = lib.search_pins(query);
      if (!pins) {
        LOG_ERROR("Failed to search pins error: {}", pins.error().text());
        error(ctx, id, "搜索引擎错误");
        return ActionStep::Done;
      }
      for (const auto& pin : *pins) {
        const auto names = pin.get_tags();
        const bool carries = std::ranges::any_of(
            names, [&](const std::string& n) { return std::ranges::find(tags, n) != tags.end(); });
        if (carries) queue.push_back(pin.id);
      }
      if (pins->size() == static_cast<std::size_t>(kSearchPage)) {
        search_below = pins->back().id;
        return ActionStep::Continue;
      }
    }
    total = queue.size();
    searched = true;
    return ActionStep::Continue;
  }

  if (done == 0) update_progress(ctx, id, total, 0, false);
  for (int i = 0; i < kTagPinsPerStep; ++i) {
    if (queue.empty()) {
      update_progress(ctx, id, total, done, true);
      return ActionStep::Done;
    }
    const std::int64_t pin_id = queue.front();
    queue.pop_front();
    auto pin = lib.get_pin(pin_id);
    if (!pin) {
      LOG_ERROR("Error read pin: {}", pin.error().debug());
    } else if (*pin) {
      std::vector<std::string> names;
      for (const std::string& name : (*pin)->get_tags()) {
        if (auto mapped = update_tag(name)) names.push_back(std::move(*mapped));
      }
      if (auto r = lib.update_pin_tags(pin_id, names, false); !r) {
        LOG_ERROR("Error update pin tags: {}", r.error().debug());
      }
    }
    ++done;
    update_progress(ctx, id, total, done, false);
  }
  return ActionStep::Continue;
}

}  // namespace tuvel_core::library::actions
