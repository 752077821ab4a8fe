/*
 * Converts routes, route matches and pin contexts between JSON, a debug text and hash values.
 * Reading goes through constant tables that nest: the route table passes its remaining members to
 * the match table, whose "pins_pin" entry uses the context table. Writing takes the page name from
 * the same tables by variant index and the fields from the `params_of` overloads, while
 * `fields_of` and `Hasher` visit the same variants for text and hash. A new kind with fields
 * therefore needs a table entry as well as its own overload in all three places.
 */
#include "core/rpc/route.h"

#include "base/json/engine.h"

#include <fmt/format.h>

#include <string_view>

#include "base/json/ids.h"

namespace tuvel_core::router::route {
namespace {

// One descriptor serves "all" in a pin context and "pins_all" in a route match, because both
// variants hold the same `AllPins` type. The member name must agree with the one `params_of`
// writes, or a written route would not read back.
constexpr auto kFilterField =
    json::optional_field("filter", &AllPins::filter, json::nested<Filter>);
constexpr auto kBoardIdField = json::field("board_id", &BoardPins::board_id, json::id);
constexpr auto kTagField = json::field("tag", &TaggedPins::tag, json::text);
// The entries stand in the order of the alternatives of `PinContext::value`, because writing looks
// up `names()` by `value.index()`. A `BoardPins` has index 4 and so takes the fifth name, "board";
// swapping two entries would write wrong names.
constexpr auto kPinContextReader = json::adjacently_tagged<PinContext>(
    "page", "params", "PinContext", json::kind<AllPins>("all", kFilterField),
    json::unit<PinContext::Uncategorized>("uncategorized"),
    json::unit<PinContext::Deleted>("deleted"), json::unit<PinContext::Localized>("localized"),
    json::kind<BoardPins>("board", kBoardIdField), json::kind<TaggedPins>("tagged", kTagField),
    json::unit<PinContext::Pinned>("pinned"));
// The same order rule ties this table to `RouteMatch::value`: `PinsPin` has index 9 and takes the
// tenth name, "pins_pin". The table comes after `kPinContextReader` because it takes that reader
// for the pin's context.
constexpr auto kRouteMatchReader = json::adjacently_tagged<RouteMatch>(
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
// "page" and "params" lie beside "id" and "modal" in one flat object, so the match is read from
// the rest of the members and not from a member of its own.
constexpr auto kRouteReader =
    json::record<Route>("struct Route", json::defaulted_field("id", &Route::id, json::usize),
                        json::rest_field(&Route::page, kRouteMatchReader),
                        json::defaulted_field("modal", &Route::modal, json::boolean));


// Key and value are taken by value and moved in, so a nested value handed over as a temporary is
// not copied.
json::Value one_member(std::string key, json::Value value) {
  json::Object out;
  out.emplace_back(std::move(key), std::move(value));
  return json::Value(std::move(out));
}

std::string filter_text(const std::optional<Filter>& filter) {
  return filter ? fmt::format("Some({})", filter->to_string()) : std::string("None");
}

// The "params" object of a kind, by kind; none for a kind without fields.
std::optional<json::Value> params_of(const AllPins& k) {
  // Without a filter the member is still written, holding an empty JSON value, so `params_of`
  // returns an object for this kind in either case.
  return one_member("filter", k.filter ? k.filter->to_json() : json::Value());
}
std::optional<json::Value> params_of(const BoardPins& k) {
  return one_member("board_id", json::i64_as_str(k.board_id));
}
std::optional<json::Value> params_of(const TaggedPins& k) { return one_member("tag", k.tag); }
// The context is written by its own `to_json`, giving a second "page" and "params" pair inside the
// outer "params". A pin opened from board 77 has a context with page "board" and its own
// "board_id".
std::optional<json::Value> params_of(const RouteMatch::PinsPin& k) {
  json::Object out;
  out.emplace_back("pin_id", json::i64_as_str(k.pin_id));
  out.emplace_back("context", k.context.to_json());
  return json::Value(std::move(out));
}
std::optional<json::Value> params_of(const RouteMatch::BoardsCollection& k) {
  return one_member("collection_id", json::i64_as_str(k.collection_id));
}
// Overload resolution prefers the exact non-template overloads, so this one takes whatever is
// left. A kind with fields but no overload would still compile and land here, losing its "params".
template <class Unit>
std::optional<json::Value> params_of(const Unit&) {
  return std::nullopt;
}

// The fields of a kind in the debug form: " { board_id: 77 }", or nothing.
std::string fields_of(const AllPins& k) {
  // Doubled braces print as single ones, and the leading space parts the body from the name put
  // before it: "All" plus this gives "All { filter: None }".
  return fmt::format(" {{ filter: {} }}", filter_text(k.filter));
}
std::string fields_of(const BoardPins& k) { return fmt::format(" {{ board_id: {} }}", k.board_id); }
std::string fields_of(const TaggedPins& k) {
  return fmt::format(" {{ tag: {} }}", json::debug_quoted(k.tag));
}
// The nesting stops after one level, since no alternative of `PinContext` holds another context.
std::string fields_of(const RouteMatch::PinsPin& k) {
  return fmt::format(" {{ pin_id: {}, context: {} }}", k.pin_id, k.context.to_string());
}
std::string fields_of(const RouteMatch::BoardsCollection& k) {
  return fmt::format(" {{ collection_id: {} }}", k.collection_id);
}
// Catches the kinds without fields, which print as their bare name; a kind with fields needs its
// own overload here too.
template <class Unit>
std::string fields_of(const Unit&) {
  return {};
}

// FNV-1a over the variant index and the fields in order.
class Hasher {
 public:
  // FNV-1a needs the XOR before the multiplication. The product wraps modulo 2^64, which is well
  // defined for unsigned numbers.
  void byte(std::uint8_t b) {
    state_ ^= b;
    state_ *= 0x100000001b3ull;
  }
  // Feeds the lowest byte first, whatever the machine's byte order: 77 goes in as 0x4d and then
  // seven zero bytes. The fixed length of eight makes an end mark needless.
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void text(std::string_view s) {
    for (char c : s) byte(static_cast<std::uint8_t>(c));
    byte(0xff);  // end mark: "ab" + "c" and "a" + "bc" differ
  }

  // Also called by `fields` for a pin's context, so both indexes enter the state. Pin 912 opened
  // from board 77 feeds index 9, eight bytes of pin id, index 4 and eight bytes of board id, 18
  // bytes in all.
  template <class Variant>
  void kind(const Variant& v) {
    byte(static_cast<std::uint8_t>(v.index()));
    std::visit([this](const auto& k) { fields(k); }, v);
  }

  std::size_t result() const { return static_cast<std::size_t>(state_); }

 private:
  void fields(const AllPins& k) {
    // The mark keeps a missing filter apart from a present one; without a filter nothing follows
    // it.
    byte(k.filter ? 1 : 0);
    if (k.filter) {
      byte(static_cast<std::uint8_t>(k.filter->kind()));
      text(k.filter->text());
    }
  }
  void fields(const BoardPins& k) { u64(static_cast<std::uint64_t>(k.board_id)); }
  void fields(const TaggedPins& k) { text(k.tag); }
  void fields(const RouteMatch::PinsPin& k) {
    u64(static_cast<std::uint64_t>(k.pin_id));
    kind(k.context.value);
  }
  void fields(const RouteMatch::BoardsCollection& k) {
    u64(static_cast<std::uint64_t>(k.collection_id));
  }
  // Adds nothing, as the index fed by `kind` already tells these kinds apart. A kind with fields
  // that fell through to here would hash alike for all its values.
  template <class Unit>
  void fields(const Unit&) {}

  std::uint64_t state_ = 0xcbf29ce484222325ull;
};

}  // namespace

json::Result<PinContext> PinContext::deserialize(json::Value&& value) {
  return kPinContextReader.read(std::move(value));
}

json::Value PinContext::to_json() const {
  json::Object out;
  out.emplace_back("page", std::string(kPinContextReader.names()[value.index()]));
  // A kind without fields yields no value here, and "params" is then left out altogether: a
  // deleted context becomes an object with "page" alone.
  if (auto params = std::visit([](const auto& k) { return params_of(k); }, value)) {
    out.emplace_back("params", std::move(*params));
  }
  return json::Value(std::move(out));
}

std::string PinContext::to_string() const {
  return json::camel_case(kPinContextReader.names()[value.index()]) +
         std::visit([](const auto& k) { return fields_of(k); }, value);
}

json::Result<RouteMatch> RouteMatch::deserialize(json::Value&& members) {
  return kRouteMatchReader.read(std::move(members));
}

// The view refers to the constant table's names and not to this match, so it stays valid after the
// match is gone.
std::string_view RouteMatch::tag() const { return kRouteMatchReader.names()[value.index()]; }

// Handed out apart from the tag so that `Route::to_json` can place both directly among its own
// members.
std::optional<json::Value> RouteMatch::params_json() const {
  return std::visit([](const auto& k) { return params_of(k); }, value);
}

// The debug name is derived from the JSON tag: "pins_board" becomes "PinsBoard", followed by " {
// board_id: 77 }".
std::string RouteMatch::to_string() const {
  return json::camel_case(kRouteMatchReader.names()[value.index()]) +
         std::visit([](const auto& k) { return fields_of(k); }, value);
}

Route Route::blank() { return Route{}; }

std::optional<std::int64_t> Route::get_board_id() const {
  // Looks at the page itself only: a single pin whose context is a board yields none. The lookup
  // by type needs `BoardPins` to occur just once in the variant.
  if (const auto* board = std::get_if<RouteMatch::PinsBoard>(&page.value)) return board->board_id;
  return std::nullopt;
}

json::Result<Route> Route::deserialize(json::Value&& value) {
  return kRouteReader.read(std::move(value));
}

// Writes the flat form that `kRouteReader` takes apart again, with the match's tag and fields
// between "id" and "modal".
json::Value Route::to_json() const {
  json::Object out;
  out.emplace_back("id", id);
  out.emplace_back("page", std::string(page.tag()));
  if (auto params = page.params_json()) out.emplace_back("params", std::move(*params));
  out.emplace_back("modal", modal);
  return json::Value(std::move(out));
}

std::string Route::to_string() const {
  return fmt::format("Route {{ id: {}, page: {}, modal: {} }}", id, page.to_string(), modal);
}

}  // namespace tuvel_core::router::route

namespace rr = tuvel_core::router::route;

// Each call starts a fresh `Hasher` from the same initial state, so the result depends on the
// context's value alone.
std::size_t std::hash<rr::PinContext>::operator()(const rr::PinContext& context) const noexcept {
  rr::Hasher h;
  h.kind(context.value);
  return h.result();
}

std::size_t std::hash<rr::RouteMatch>::operator()(const rr::RouteMatch& match) const noexcept {
  rr::Hasher h;
  h.kind(match.value);
  return h.result();
}
