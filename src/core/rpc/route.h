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

#include "base/json/error.h"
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
