// The library routing's routes, pages, state passes and requests; its notifications are in
// library_routing_events.cpp.

#include "core/library/library_routing.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/actions/factory.h"
#include "core/library/actions/pasteboard.h"
#include "core/library/board_filter.h"
#include "core/library/pages/boards.h"
#include "core/library/pages/importing.h"
#include "core/library/pages/index.h"
#include "core/library/pages/pin.h"
#include "core/library/pages/pins.h"
#include "core/library/pages/tags.h"
#include "core/library/sync.h"
#include "core/rpc/action_event.h"
#include "library/library.h"
#include "library/search/segment_tokenizer.h"
#include "library/state/change.h"
#include "library/state/paths.h"
#include "library/util/pinyin.h"

namespace tuvel_core::library {

namespace state_paths = tuvel_library::state_paths;
namespace {

// Picks the page for a route, answers requests no page took, and keeps the recent lists and the
// sidebar filters. State is held in the routing's members and reaches the front end through
// ctx.swap, each value under its own state path. init_state fills the recent lists from the
// library's stored JSON, so it has to run before sync_state for the stored tags to be in that
// pass. Later additions go through put_first, which tells the caller whether anything changed and
// so whether to store and publish.
constexpr std::string_view kLogTarget = "tuvel_core::library::routing";

using router::route::RouteMatch;
using tuvel_library::Change;

// The exits of first_route differ only in the match; the other two Route fields are fixed here.
template <class M>
Route route_to(M match) {
  return Route{0, RouteMatch{std::move(match)}, false};
}

// The stored list, or none when nothing is stored or it does not read.
template <class T, class Read>
std::optional<std::vector<T>> read_list(const tuvel_library::Library& lib, std::string_view key,
                                        Read read) {
  auto stored = lib.read_json(key);
  if (!stored || !*stored) return std::nullopt;
  // A stored value of another JSON kind counts as no list. An empty array still gives an empty
  // list, which replaces the caller's, while none leaves the caller's as it was.
  json::Array* items = (*stored)->if_array();
  if (items == nullptr) return std::nullopt;
  std::vector<T> out;
  out.reserve(items->size());
  for (json::Value& item : *items) {
    auto value = read(std::move(item));
    // One unreadable item drops the whole list: of three items with a bad second one, none is
    // returned, not the two good ones.
    if (!value) return std::nullopt;
    out.push_back(std::move(*value));
  }
  return out;
}

std::optional<std::string> read_text(json::Value&& value) {
  if (const std::string* text = value.if_string()) return *text;
  return std::nullopt;
}

// Turns the deserializer's result into the optional that read_list expects; the error itself is
// dropped.
std::optional<Tag> read_tag(json::Value&& value) {
  auto tag = Tag::deserialize(std::move(value));
  if (!tag) return std::nullopt;
  return std::move(*tag);
}

// Moves the entry to the front (found further down, it goes from there), keeps the first
// `kRecentLimit`; false when it was first already and nothing changed.
template <class T, class Same>
bool put_first(std::vector<T>& list, T entry, Same same) {
  auto found = std::find_if(list.begin(), list.end(), same);
  // The second test is for the empty list, where begin equals end. Without it the first entry
  // would count as already in front and the list could never start to fill.
  if (found == list.begin() && found != list.end()) return false;
  // Erasing comes before the insert because inserting may invalidate the iterator. Putting c into
  // [a, b, c] gives [c, a, b], with the length unchanged.
  if (found != list.end()) list.erase(found);
  list.insert(list.begin(), std::move(entry));
  // Only a new entry can pass the limit: with 20 held, it makes 21 and the last one, the oldest,
  // is cut.
  if (list.size() > kRecentLimit) list.resize(kRecentLimit);
  return true;
}

}  // namespace

// 0 attempts give 2 seconds, 3 give 9, 8 give 257, and from 9 on it is 300. The early return also
// keeps the shift small, since shifting by 64 or more would be undefined.
std::chrono::seconds reconnect_delay(std::uint64_t attempts) {
  if (attempts > 8) return std::chrono::seconds(300);
  return std::chrono::seconds((std::int64_t{1} << attempts) + 1);
}

Route LibraryRouting::first_route(EventContext& ctx) {
  // The sign-in check comes first, so the library's status is not read while there is no
  // credential.
  if (ctx.credential == nullptr) return route_to(RouteMatch::Index{});
  auto status = ctx.lib().get_status();
  if (!status) {
    // Not known to be imported: the importing page checks the account and waits for the import.
    LOG_ERROR("Failed to read library status: {}", status.error().debug());
    return route_to(RouteMatch::Importing{});
  }
  using Status = tuvel_library::config::LibraryStatus;
  // Both of these statuses open the pins; any other one goes to the importing page below.
  if (std::holds_alternative<Status::Synced>(status->value) ||
      std::holds_alternative<Status::Ready>(status->value)) {
    return route_to(RouteMatch::PinsAll{});
  }
  return route_to(RouteMatch::Importing{});
}

std::shared_ptr<router::page::Page> LibraryRouting::create_page(EventContext& ctx,
                                                               const Route& route) {
  using M = RouteMatch;
  // The branch is chosen at compile time from the match's type. A new match type without its own
  // branch falls into the last one and opens as an unfiltered pin list, with no compile error.
  return std::visit(
      [&](const auto& match) -> std::shared_ptr<router::page::Page> {
        using T = std::decay_t<decltype(match)>;
        if constexpr (std::is_same_v<T, M::Importing>) {
          return std::make_shared<pages::importing::ImportingPage>();
        } else if constexpr (std::is_same_v<T, M::Index>) {
          return std::make_shared<pages::index::IndexPage>();
        } else if constexpr (std::is_same_v<T, M::PinsPin>) {
          return std::make_shared<pages::pin::PinPage>();
        } else if constexpr (std::is_same_v<T, M::BoardsAll> ||
                             std::is_same_v<T, M::BoardsCollection>) {
          return std::make_shared<pages::boards::BoardsPage>(ctx);
        } else if constexpr (std::is_same_v<T, M::TagsAll>) {
          return std::make_shared<pages::tags::TagsPage>();
        } else if constexpr (std::is_same_v<T, M::PinsAll>) {
          return std::make_shared<pages::pins::PinsPage>(ctx, route, match.filter);
        } else if constexpr (std::is_same_v<T, M::PinsTagged>) {
          // The tag of the route becomes an ordinary filter, so a tagged list and a filtered list
          // use the same page class.
          return std::make_shared<pages::pins::PinsPage>(ctx, route, Filter::tag(match.tag));
        } else {
          // Blank (shown as all pins) and the other pin lists, which carry no filter.
          return std::make_shared<pages::pins::PinsPage>(ctx, route, std::nullopt);
        }
      },
      route.page.value);
}

bool LibraryRouting::refresh_pages(EventContext&, const Route& route) {
  return !std::holds_alternative<RouteMatch::PinsPin>(route.page.value);
}

void LibraryRouting::init_state(EventContext& ctx) {
  LOG_DEBUG("routing::init_state");
  const tuvel_library::Library& lib = ctx.lib();
  // Each list is replaced only when its stored form reads in full, independently of the other.
  // Nothing is published here.
  if (auto tags = read_list<Tag>(lib, kRecentTagsKey, read_tag)) recent_tags_ = std::move(*tags);
  if (auto colors = read_list<std::string>(lib, kRecentColorsKey, read_text)) {
    recent_colors_ = std::move(*colors);
  }
}

void LibraryRouting::sync_state(EventContext& ctx) {
  LOG_DEBUG("routing::sync_state");
  sync::sync_settings(ctx);
  sync::sync_hosts(ctx);
  sync::sync_preferences(ctx);
  sync::sync_layout(ctx);
  sync::sync_collections(ctx);
  sync::sync_boards(ctx);
  sync::sync_vboards(ctx);
  sync::sync_tags(ctx);
  sync_recent_tags(ctx);
  LOG_DEBUG("sync_status");
  ctx.swap(Change{Change::Assoc{std::string(state_paths::kWsConnected), ws_connected_}});
}

tuvel_rpc::Response LibraryRouting::handle_request(EventContext& ctx, const Route&,
                                                   rpc::Request request) {
  using R = rpc::Request;
  return std::visit(
      [&ctx](auto& r) -> tuvel_rpc::Response {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, R::GetConfig>) {
          return sync::settings_value(ctx);
        } else if constexpr (std::is_same_v<T, R::ReadPasteboardFiles>) {
          json::Array out;
          // A failed clipboard read is logged and answered with an empty array, the same answer as
          // for a clipboard without files.
          if (auto files = actions::pasteboard::read_files()) {
            out.assign(files->begin(), files->end());
          } else {
            LOG_ERROR("Error reading files from clipboard: {}", files.error().display());
          }
          return out;
        } else if constexpr (std::is_same_v<T, R::GetSelectionTags>) {
          // Pages with a selection answer before the routing is asked.
          return json::Array{};
        } else {
          // Stops the build when a request type is added without a branch, instead of treating it
          // as text to tokenize.
          static_assert(std::is_same_v<T, R::Tokenize>);
          return tuvel_library::search::segment_tokenizer::tokenize_answer(r.text);
        }
      },
      request.value);
}

void LibraryRouting::filter_boards(EventContext& ctx) {
  // No filters writes null for both keys, which differs from filters that match nothing: those
  // give an empty boards array.
  if (filters_.empty()) {
    json::Object value;
    value.emplace_back("filters", nullptr);
    value.emplace_back("boards", nullptr);
    ctx.swap(Change{Change::Assoc{std::string(state_paths::kSidebar), std::move(value)}});
    return;
  }
  auto boards = ctx.lib().get_boards();
  // A failed read leaves the sidebar value as last written.
  if (!boards) return;
  auto kept = board_filter::collect_matching_boards(std::move(*boards), filters_);
  // Puts the matches in board order rather than match order: seq 3, 1, 2 comes out as 1, 2, 3.
  // Boards with equal seq keep the order the matching gave them.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.board.seq < b.board.seq; });
  json::Array ids;
  ids.reserve(kept.size());
  // Ids go out as decimal strings, so readers of this list have to compare them as text.
  for (const auto& scored : kept) ids.emplace_back(std::to_string(scored.board.id));
  json::Object value;
  value.emplace_back("filters", tuvel_library::models::filters_to_json(filters_));
  value.emplace_back("boards", std::move(ids));
  ctx.swap(Change{Change::Assoc{std::string(state_paths::kSidebar), std::move(value)}});
}

void LibraryRouting::sync_recent_tags(EventContext& ctx) {
  LOG_DEBUG("sync_recent_tags");
  json::Array tags;
  tags.reserve(recent_tags_.size());
  for (const Tag& tag : recent_tags_) tags.push_back(tag.to_json());
  ctx.swap(Change{Change::Assoc{std::string(state_paths::kRecentTags), std::move(tags)}});
}

void LibraryRouting::add_recent_tag(EventContext& ctx, const std::string& name) {
  Tag tag{name, tuvel_library::util::to_pinyin(name),
          std::string(1, tuvel_library::util::tag_category(name)), 0};
  // Tags are the same when their names are, whatever the other fields hold. A tag already in front
  // ends here, with no store write and no state change.
  if (!put_first(recent_tags_, std::move(tag), [&](const Tag& t) { return t.name == name; })) {
    return;
  }
  json::Array stored;
  for (const Tag& t : recent_tags_) stored.push_back(t.to_json());
  (void)ctx.lib().write_json(kRecentTagsKey, stored);
  sync_recent_tags(ctx);
}

void LibraryRouting::add_recent_color(EventContext& ctx, const std::string& color) {
  // Colours are compared as exact text, so "#FF0000" and "#ff0000" take two places in the list.
  if (!put_first(recent_colors_, color, [&](const std::string& c) { return c == color; })) return;
  json::Array colors(recent_colors_.begin(), recent_colors_.end());
  (void)ctx.lib().write_json(kRecentColorsKey, colors);
  // The array is moved here, after the store write has used it; with the order reversed, the write
  // would see a moved-from array.
  ctx.swap(Change{Change::Assoc{std::string(state_paths::kRecentColors), std::move(colors)}});
}

void LibraryRouting::change_filters(EventContext& ctx, std::vector<Filter> filters) {
  // The comparison includes order, so the same filters in another order count as a change.
  if (filters == filters_) return;
  filters_ = std::move(filters);
  // Runs after the assignment because it reads filters_, not an argument.
  filter_boards(ctx);
}

std::unique_ptr<actions::Action> LibraryRouting::create_action(EventContext&,
                                                               rpc::ActionEvent event) {
  // The action is made from the event alone; the context plays no part here.
  return actions::create_action(std::move(event));
}

}  // namespace tuvel_core::library
