/*
 * Holds the tags that pass the current keyword filters in a map by name, and mirrors them to the
 * props and the inspector. Filter changes read the whole set again through load, while a tag's
 * creation, deletion or renaming updates single entries through sync_tag. The map has no order, so
 * names sorts them wherever an order matters. The selection is kept apart from the map and is
 * resolved to plain names by selected_names, which feeds both the inspector and the answer about
 * selected tags.
 */
#include "core/library/pages/tags.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "core/event_context.h"
#include "core/library/add_filters.h"
#include "core/library/inspector.h"
#include "core/library/state_path.h"
#include "core/rpc/event.h"
#include "library/library.h"
#include "library/search/score.h"
#include "library/state/change.h"

namespace tuvel_core::library::pages::tags {
namespace {

using tuvel_library::Change;
using tuvel_library::search::score::fuzzy_match;

json::Array text_array(const std::vector<std::string>& texts) {
  return json::Array(texts.begin(), texts.end());
}

}  // namespace

// A tag has to match every filter, by its name or its pinyin, and the scores add up: 5 by name and
// 3 by pinyin make 8 for one filter. No filters give 0, which is a match and not the empty result.
std::optional<std::int64_t> filter_match(std::span<const Filter> filters, const Tag& tag) {
  std::int64_t score = 0;
  for (const Filter& filter : filters) {
    // Checked for all filters before any matching, so a single filter of another kind rules out
    // every tag.
    if (filter.kind() != Filter::Kind::Keyword) return std::nullopt;
  }
  for (const Filter& filter : filters) {
    const auto by_name = fuzzy_match(tag.name, filter.text());
    const auto by_pinyin = fuzzy_match(tag.pinyin, filter.text());
    if (!by_name && !by_pinyin) return std::nullopt;
    if (by_name) score += by_name->score;
    if (by_pinyin) score += by_pinyin->score;
  }
  return score;
}

// The new map is built aside and replaces the old one only when complete. The props are written in
// either case, from whatever tags_ then holds.
void TagsPage::load(EventContext& ctx, const Route& route) {
  // A failed read keeps what the page holds.
  if (auto read = ctx.lib().get_tags()) {
    std::unordered_map<std::string, Tag> kept;
    for (Tag& tag : *read) {
      if (!filters_.empty() && !filter_match(filters_, tag)) continue;
      // The key is copied out first, since the tag it comes from is moved in the same call.
      std::string name = tag.name;
      kept.insert_or_assign(std::move(name), std::move(tag));
    }
    tags_ = std::move(kept);
  }
  sync_state(ctx, route, false);
}

void TagsPage::refresh(EventContext& ctx, const Route& route) {
  // With the map emptied first, a failed read shows no tags instead of the old ones.
  tags_.clear();
  load(ctx, route);
}

// Sorted by the strings' bytes, which gives a range selection a fixed order that the hash map
// lacks.
std::vector<std::string> TagsPage::names() const {
  std::vector<std::string> out;
  out.reserve(tags_.size());
  for (const auto& [name, tag] : tags_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

// Chosen names are returned as they are, without a look at tags_. An all-selection is worked out
// from the tags held now, so filters narrow it: a, b and c with b left out give a and c.
std::vector<std::string> TagsPage::selected_names() const {
  std::vector<std::string> out;
  if (selection_.is_include()) {
    out = selection_.get_items();
    std::sort(out.begin(), out.end());
  } else {
    for (std::string& name : names()) {
      if (!selection_.items().contains(name)) out.push_back(std::move(name));
    }
  }
  return out;
}

// The flag for the inspector is ignored: it is written at each sync.
void TagsPage::sync_state(EventContext& ctx, const Route& route, bool) {
  json::Object info;
  info.emplace_back("title", "所有标签");
  info.emplace_back("filters", tuvel_library::models::filters_to_json(filters_));
  info.emplace_back("count", tags_.size());
  json::Object tags;
  tags.reserve(tags_.size());
  for (const auto& [name, tag] : tags_) {
    // The key has to take the same form as in sync_tag, whose paths address these entries one by
    // one.
    tags.emplace_back(state_path::string_key(name), tag.to_json());
  }
  json::Object props;
  props.emplace_back("info", std::move(info));
  props.emplace_back("tags", std::move(tags));
  merge(ctx, route, std::move(props));
  sync_inspector(ctx);
}

// With nothing selected the count is that of all tags held. An all-selection is written out as its
// names too, so the reader sees one form for both kinds.
void TagsPage::sync_inspector(EventContext& ctx) {
  const auto selected = selected_names();
  json::Object value;
  value.emplace_back("type", "library_tags");
  if (selected.empty()) {
    value.emplace_back("tag_count", tags_.size());
  } else {
    value.emplace_back("tag_count", selected.size());
    json::Object selection;
    selection.emplace_back("count", selected.size());
    selection.emplace_back("inclusion", text_array(selected));
    value.emplace_back("selection", std::move(selection));
  }
  inspector::sync(ctx, std::move(value));
}

// Creation, deletion and renaming all come here, and the library's present state, not the kind of
// event, decides whether the entry is written or removed. A failed read leaves the entry alone.
void TagsPage::sync_tag(EventContext& ctx, const Route& route, const std::string& name) {
  auto read = ctx.lib().get_tag(name);
  if (!read) return;
  const std::string relative = "tags/" + state_path::string_key(name);
  if (*read) {
    // Written before the next line moves the tag into the map.
    assoc_in(ctx, route, relative, (*read)->to_json());
    tags_.insert_or_assign(name, std::move(**read));
  } else {
    dissoc_in(ctx, route, relative);
    tags_.erase(name);
  }
}

void TagsPage::change_filters(EventContext& ctx, const Route& route, std::vector<Filter> filters) {
  // The same filters in the same order cost no reading and keep the tags in place.
  if (filters == filters_) return;
  filters_ = std::move(filters);
  tags_.clear();
  load(ctx, route);
}

void TagsPage::handle_event(EventContext& ctx, const Route& route, const rpc::Event& event) {
  using P = rpc::PageEvent;
  using E = tuvel_library::event_loop::Event;
  if (const auto* page = std::get_if<P>(&event.message)) {
    if (const auto* add = std::get_if<P::AddFilters>(&page->value)) {
      change_filters(ctx, route, loader::add_filters(filters_, add->filters));
    } else if (const auto* set = std::get_if<P::SetFilters>(&page->value)) {
      // Setting is adding to an empty list, so both ways go through the same helper.
      change_filters(ctx, route, loader::add_filters({}, set->filters));
    } else if (const auto* del = std::get_if<P::DelFilters>(&page->value)) {
      // Edits filters_ in place, which leaves no old value for change_filters to compare; the tags
      // are therefore always loaded again.
      loader::del_filters(filters_, del->filters);
      tags_.clear();
      load(ctx, route);
    }
    // clear_filters, next and prev leave the tags as they are.
  } else if (const auto* view = std::get_if<rpc::ViewEvent>(&event.message)) {
    if (const auto* scroll = std::get_if<rpc::ViewEvent::Scroll>(&view->value)) {
      if (scroll->view_id == 1) scroll_ = Scroll{scroll->x, scroll->y};
    }
  } else if (const auto* library = std::get_if<E>(&event.message)) {
    if (const auto* update = std::get_if<E::UpdateSelection>(&library->value)) {
      // Only a range selection reads the tags' order.
      std::optional<std::vector<std::string>> order;
      if (update->op == tuvel_library::event_loop::SelectionOp::SelectRange) order = names();
      selection_.update(update->op, update->ids, std::move(order));
      sync_inspector(ctx);
    } else if (const auto* created = std::get_if<E::TagCreated>(&library->value)) {
      sync_tag(ctx, route, created->tag_name);
    } else if (const auto* deleted = std::get_if<E::TagDeleted>(&library->value)) {
      sync_tag(ctx, route, deleted->tag_name);
    } else if (const auto* updated = std::get_if<E::TagUpdated>(&library->value)) {
      // A rename from red to crimson first finds red gone and removes it, then adds crimson. With
      // the name unchanged one pass is enough.
      if (updated->old_name != updated->new_name) sync_tag(ctx, route, updated->old_name);
      sync_tag(ctx, route, updated->new_name);
    }
  }
}

std::optional<tuvel_rpc::Response> TagsPage::handle_request(EventContext&, const Route&,
                                                            rpc::Request request) {
  if (!std::holds_alternative<rpc::Request::GetSelectionTags>(request.value)) return std::nullopt;
  // An all-selection is answered with the names it stands for, the same list the inspector shows.
  return json::Value(text_array(selected_names()));
}

}  // namespace tuvel_core::library::pages::tags
