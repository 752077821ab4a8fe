#pragma once

// The records of the page router: a route (an entry of the front end's page stack), what it
// shows (`RouteMatch`, tagged "page" with "params") and the list a single pin was opened from
// (`PinContext`). The router keeps one page per distinct `RouteMatch`, so matches compare and
// hash by variant and every field.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/json/engine.h"
#include "library/store/filter.h"

namespace tuvel_core::router::route {

namespace json = tuvel_base::json;
using tuvel_library::models::Filter;

// The number of a route in the route table; a JSON number both ways.
using RouteId = std::uint64_t;

// The fields of the pin lists, shared by the list pages of `RouteMatch` and the pin contexts
// that name them.
struct AllPins {
  std::optional<Filter> filter;
  bool operator==(const AllPins&) const = default;
};
struct BoardPins {
  std::int64_t board_id;
  bool operator==(const BoardPins&) const = default;
};
struct TaggedPins {
  std::string tag;
  bool operator==(const TaggedPins&) const = default;
};

// The kinds have no member initializers (see rpc/remote_id.h); the readers value-initialise them.
struct PinContext {
  using All = AllPins;
  struct Uncategorized {
    bool operator==(const Uncategorized&) const = default;
  };
  struct Deleted {
    bool operator==(const Deleted&) const = default;
  };
  struct Localized {
    bool operator==(const Localized&) const = default;
  };
  using Board = BoardPins;
  using Tagged = TaggedPins;
  struct Pinned {
    bool operator==(const Pinned&) const = default;
  };

  std::variant<All, Uncategorized, Deleted, Localized, Board, Tagged, Pinned> value;

  // {"page", "params"} or the array [page, params].
  static json::Result<PinContext> deserialize(json::Value&& value);
  // {"page"} and, for all, board and tagged, "params" ("filter" always present, null for none).
  json::Value to_json() const;
  // "Board { board_id: 77 }", "All { filter: None }".
  std::string to_string() const;

  bool operator==(const PinContext&) const = default;
};

struct RouteMatch {
  struct Blank {
    bool operator==(const Blank&) const = default;
  };
  struct Index {
    bool operator==(const Index&) const = default;
  };
  using PinsAll = AllPins;
  struct PinsUncategorized {
    bool operator==(const PinsUncategorized&) const = default;
  };
  struct PinsDeleted {
    bool operator==(const PinsDeleted&) const = default;
  };
  struct PinsLocalized {
    bool operator==(const PinsLocalized&) const = default;
  };
  using PinsBoard = BoardPins;
  using PinsTagged = TaggedPins;
  struct PinsPinned {
    bool operator==(const PinsPinned&) const = default;
  };
  struct PinsPin {
    std::int64_t pin_id;
    PinContext context;
    bool operator==(const PinsPin&) const = default;
  };
  struct BoardsAll {
    bool operator==(const BoardsAll&) const = default;
  };
  struct BoardsCollection {
    std::int64_t collection_id;
    bool operator==(const BoardsCollection&) const = default;
  };
  struct TagsAll {
    bool operator==(const TagsAll&) const = default;
  };
  struct Importing {
    bool operator==(const Importing&) const = default;
  };

  std::variant<Blank, Index, PinsAll, PinsUncategorized, PinsDeleted, PinsLocalized, PinsBoard,
               PinsTagged, PinsPinned, PinsPin, BoardsAll, BoardsCollection, TagsAll, Importing>
      value;

  // "page" (the tag) and "params" (the variant's fields) from the members of an enclosing
  // object; other members are ignored.
  static json::Result<RouteMatch> deserialize(json::Value&& members);
  // The tag, as "page" holds it.
  std::string_view tag() const;
  // The variant's "params" object; none for a variant without fields.
  std::optional<json::Value> params_json() const;
  // "PinsPin { pin_id: 912, context: Board { board_id: 77 } }".
  std::string to_string() const;

  bool operator==(const RouteMatch&) const = default;
};

struct Route {
  RouteId id = 0;
  RouteMatch page;
  bool modal = false;

  // Route 0 showing nothing, not modal.
  static Route blank();
  // The board of a `pins_board` route; none for every other page.
  std::optional<std::int64_t> get_board_id() const;

  // An object: "id" (default 0), "modal" (default false), "page" (required) and "params".
  static json::Result<Route> deserialize(json::Value&& value);
  // {"id", "page", "params" (variants with fields only), "modal"}.
  json::Value to_json() const;
  // "Route { id: 3, page: Index, modal: false }".
  std::string to_string() const;

  bool operator==(const Route&) const = default;
};

inline constexpr auto kFilterField =
    json::optional_field("filter", &AllPins::filter, tuvel_library::models::kFilterReader);
inline constexpr auto kBoardIdField = json::field("board_id", &BoardPins::board_id, json::id);
inline constexpr auto kTagField = json::field("tag", &TaggedPins::tag, json::text);

inline constexpr auto kPinContextReader = json::adjacently_tagged<PinContext>(
    "page", "params", "PinContext", json::kind<AllPins>("all", kFilterField),
    json::unit<PinContext::Uncategorized>("uncategorized"),
    json::unit<PinContext::Deleted>("deleted"), json::unit<PinContext::Localized>("localized"),
    json::kind<BoardPins>("board", kBoardIdField), json::kind<TaggedPins>("tagged", kTagField),
    json::unit<PinContext::Pinned>("pinned"));

inline constexpr auto kRouteMatchReader = json::adjacently_tagged<RouteMatch>(
    "page", "params", "RouteMatch", json::unit<RouteMatch::Blank>("blank"),
    json::unit<RouteMatch::Index>("index"), json::kind<AllPins>("pins_all", kFilterField),
    json::unit<RouteMatch::PinsUncategorized>("pins_uncategorized"),
    json::unit<RouteMatch::PinsDeleted>("pins_deleted"),
    json::unit<RouteMatch::PinsLocalized>("pins_localized"),
    json::kind<BoardPins>("pins_board", kBoardIdField),
    json::kind<TaggedPins>("pins_tagged", kTagField),
    json::unit<RouteMatch::PinsPinned>("pins_pinned"),
    json::kind<RouteMatch::PinsPin>(
        "pins_pin", json::field("pin_id", &RouteMatch::PinsPin::pin_id, json::id),
        json::field("context", &RouteMatch::PinsPin::context, kPinContextReader)),
    json::unit<RouteMatch::BoardsAll>("boards_all"),
    json::kind<RouteMatch::BoardsCollection>(
        "boards_collection",
        json::field("collection_id", &RouteMatch::BoardsCollection::collection_id, json::id)),
    json::unit<RouteMatch::TagsAll>("tags_all"), json::unit<RouteMatch::Importing>("importing"));

inline constexpr auto kRouteReader =
    json::record<Route>("struct Route", json::defaulted_field("id", &Route::id, json::usize),
                        json::rest_field(&Route::page, kRouteMatchReader),
                        json::defaulted_field("modal", &Route::modal, json::boolean));

}  // namespace tuvel_core::router::route

// The variant index, then every field in order (ids as their value, texts as their bytes and an
// end mark, an optional filter as a presence mark with its kind and text, a pin's context in the
// same manner): equal matches hash alike.
template <>
struct std::hash<tuvel_core::router::route::RouteMatch> {
  std::size_t operator()(const tuvel_core::router::route::RouteMatch& match) const noexcept;
};
template <>
struct std::hash<tuvel_core::router::route::PinContext> {
  std::size_t operator()(const tuvel_core::router::route::PinContext& context) const noexcept;
};
