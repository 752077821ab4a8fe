#pragma once

// The page of all tags: the library's tags that pass the page's keyword filters (fuzzy matched
// against a tag's name and its pinyin), a selection of tag names, and the inspector value of
// that selection. Its props hold the list's "info" and one "tags" entry per held tag.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/library/selection.h"
#include "core/router/page.h"
#include "library/store/filter.h"
#include "library/store/tag.h"

namespace tuvel_core::library::pages::tags {

namespace json = tuvel_base::json;
using router::page::Page;
using router::page::Scroll;
using router::route::Route;
using tuvel_library::models::Filter;
using tuvel_library::models::Tag;

// The tag's score against the filters: 0 without filters; with any tag or colour filter among
// them no tag passes; each keyword must fuzzy-match the name or the pinyin, adding the score of
// each that matched. None when the tag does not pass.
std::optional<std::int64_t> filter_match(std::span<const Filter> filters, const Tag& tag);

class TagsPage final : public Page {
 public:
  TagsPage() = default;

  // Reads every tag and keeps those that pass the filters, then writes the props.
  void load(EventContext& ctx, const Route& route);
  // Writes the inspector value of the selected names.
  void sync_inspector(EventContext& ctx);
  // Reads one tag again and writes or removes its entry; the filters, the count and the
  // selection stay as they are.
  void sync_tag(EventContext& ctx, const Route& route, const std::string& name);

  void initialize(EventContext& ctx, const Route& route) override { load(ctx, route); }
  void handle_event(EventContext& ctx, const Route& route, const rpc::Event& event) override;
  // "get_selection_tags": the selected names.
  std::optional<tuvel_rpc::Response> handle_request(EventContext& ctx, const Route& route,
                                                    rpc::Request request) override;
  void sync_state(EventContext& ctx, const Route& route, bool with_inspector) override;
  Scroll get_scroll() const override { return scroll_; }
  void refresh(EventContext& ctx, const Route& route) override;

  const std::unordered_map<std::string, Tag>& tags() const { return tags_; }
  const std::vector<Filter>& filters() const { return filters_; }

  // The selected names in name order.
  std::vector<std::string> selected_names() const;

 private:
  // The held names in name order: the order a range selection goes by.
  std::vector<std::string> names() const;
  // The list becomes `filters` unless it holds them already; then reloads.
  void change_filters(EventContext& ctx, const Route& route, std::vector<Filter> filters);

  std::unordered_map<std::string, Tag> tags_;
  std::vector<Filter> filters_;
  Scroll scroll_;
  selection::Selection<std::string> selection_;
};

}  // namespace tuvel_core::library::pages::tags
