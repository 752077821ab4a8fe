#pragma once

// Tagged unions: one of several kinds, named by a wire name, in declared order (the kind's index).
//
//   internally_tagged<U>(tag, type, kinds...)   {"type": "route", "route_id": 3, ...} or
//                                               ["route", 3, ...]: the tag entry names the kind,
//                                               the other entries (or elements) are its fields
//   adjacently_tagged<U>(tag, content, type, kinds...)
//                                               {"method": "sync", "params": {...}}
//   method_group<U>(type, kinds...)             the same with "method" and "params": a message
//                                               group of the front-end envelope
//   externally_tagged<U>(type, kinds...)        "timeline" or {"keyword": "cats"}
//
// Kinds:
//   unit<Alt>(wire)              no fields; yields U{Alt{}}
//   unit(wire, value)            no fields; yields `value` (a U, e.g. an enumerator)
//   kind<Alt>(wire, fields...)   a struct kind with the fields of record.h; yields U{Alt{...}}
//   newtype<Alt>(wire, reader)   one unnamed value; yields U{Alt{value}}
//
// U is a std::variant or an aggregate holding one (`struct Request { std::variant<...> value; }`),
// built from the kind's alternative. The texts of errors follow the kind: "struct variant
// RemoteId::Route", "unit variant Request::GetConfig", the wire name in upper camel case.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/json/error.h"
#include "base/json/reader.h"
#include "base/json/record.h"
#include "base/json/value.h"

namespace tuvel_base::json {

// A variant name: a string equal to one of `names` gives its index; another string fails with the
// unknown-variant error listing the names; any other value with the invalid-type error expecting
// "variant identifier" (a number is never taken as an index).
Result<std::size_t> match_variant(const Value& name, std::span<const std::string_view> names);
Result<std::size_t> match_name(std::string_view name, std::span<const std::string_view> names);

struct Tagged {
  std::size_t index;
  Value rest;  // an object (the other entries, in their order) or an array (the other elements)
};

// Tag-first reading. An object: the entry `tag` names the kind, wherever it stands (a second one
// fails with the duplicate-field error for `tag`), the other entries become the rest; no such
// entry: the missing-field error for `tag`. An array: the first element names the kind (an empty
// array: the missing-field error), the others are the rest. Anything else fails with the
// invalid-type error expecting "internally tagged enum".
Result<Tagged> take_tag(Value&& value, std::string_view tag,
                        std::span<const std::string_view> names);

template <class U, class Alt>
U make_union(Alt&& alt) {
  return U{std::forward<Alt>(alt)};
}

namespace detail {

// The checks of a unit kind, per union flavour; nullopt when the kind reads.
std::optional<Error> unit_internal(const Value& rest);
std::optional<Error> unit_adjacent(const Value* content, std::string_view type,
                                   std::string_view wire);
std::optional<Error> unit_external(const Value* attached);

}  // namespace detail

// A kind without fields, yielding U{value}. Internally tagged: the rest may be any object, or an
// empty array. Adjacently tagged: the content absent or null. Externally tagged: nothing attached,
// or null.
template <class V>
struct UnitKind {
  std::string_view wire;
  V value;

  template <class U>
  Result<U> internal(Value&& rest, std::string_view) const {
    return done<U>(detail::unit_internal(rest));
  }
  template <class U>
  Result<U> adjacent(Value* content, std::string_view type, std::string_view) const {
    return done<U>(detail::unit_adjacent(content, type, wire));
  }
  template <class U>
  Result<U> external(Value* attached, std::string_view) const {
    return done<U>(detail::unit_external(attached));
  }

 private:
  template <class U>
  Result<U> done(std::optional<Error>&& e) const {
    if (e) return std::unexpected(std::move(*e));
    return make_union<U>(V(value));
  }
};

template <class Alt, class Rec>
struct StructKind {
  std::string_view wire;
  Rec record;

  template <class U>
  Result<U> internal(Value&& rest, std::string_view type) const {
    return wrap<U>(record.read_as(std::move(rest), Expecting{"struct variant ", type, wire}, true));
  }
  // The params of a message: a JSON object only.
  template <class U>
  Result<U> adjacent(Value* content, std::string_view type, std::string_view key) const {
    if (content == nullptr) return std::unexpected(Error::missing_field(key));
    return wrap<U>(
        record.read_object_as(std::move(*content), Expecting{"struct variant ", type, wire}));
  }
  template <class U>
  Result<U> external(Value* attached, std::string_view type) const {
    if (attached == nullptr) {
      return std::unexpected(Error::invalid_type(Unexpected{"unit variant"}, "struct variant"));
    }
    return wrap<U>(
        record.read_as(std::move(*attached), Expecting{"struct variant ", type, wire}, true));
  }

 private:
  template <class U>
  static Result<U> wrap(Result<Alt>&& r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return make_union<U>(std::move(*r));
  }
};

template <class Alt, Reader R>
struct NewtypeKind {
  std::string_view wire;
  R reader;

  template <class U>
  Result<U> adjacent(Value* content, std::string_view, std::string_view key) const {
    if (content == nullptr) return std::unexpected(Error::missing_field(key));
    return wrap<U>(reader.read(std::move(*content)));
  }
  template <class U>
  Result<U> external(Value* attached, std::string_view) const {
    if (attached == nullptr) {
      return std::unexpected(Error::invalid_type(Unexpected{"unit variant"}, "newtype variant"));
    }
    return wrap<U>(reader.read(std::move(*attached)));
  }

 private:
  template <class U>
  static Result<U> wrap(Result<typename R::value_type>&& r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return make_union<U>(Alt{std::move(*r)});
  }
};

template <class Alt>
constexpr UnitKind<Alt> unit(std::string_view wire) {
  return UnitKind<Alt>{wire, Alt{}};
}
template <class V>
constexpr UnitKind<V> unit(std::string_view wire, V value) {
  return UnitKind<V>{wire, value};
}
template <class Alt, class... F>
constexpr auto kind(std::string_view wire, F... fields) {
  return StructKind<Alt, Record<Alt, F...>>{wire, Record<Alt, F...>({}, false, fields...)};
}
template <class Alt, Reader R>
constexpr NewtypeKind<Alt, R> newtype(std::string_view wire, R reader) {
  return NewtypeKind<Alt, R>{wire, reader};
}

namespace detail {

template <class U, class Kinds, class Fn, std::size_t... I>
Result<U> dispatch(const Kinds& kinds, std::size_t index, Fn&& fn, std::index_sequence<I...>) {
  std::optional<Result<U>> out;
  (void)((index == I ? (out.emplace(fn(std::get<I>(kinds))), true) : false) || ...);
  return std::move(*out);
}

}  // namespace detail

template <class U, class... K>
class InternallyTagged {
 public:
  using value_type = U;

  constexpr InternallyTagged(std::string_view tag, std::string_view type, K... kinds)
      : tag_(tag), type_(type), kinds_(kinds...), names_{kinds.wire...} {}

  Result<U> read(Value&& v) const {
    auto tagged = take_tag(std::move(v), tag_, names_);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    return detail::dispatch<U>(
        kinds_, tagged->index,
        [&](const auto& k) { return k.template internal<U>(std::move(tagged->rest), type_); },
        std::index_sequence_for<K...>{});
  }

  std::span<const std::string_view> names() const { return names_; }

 private:
  std::string_view tag_;
  std::string_view type_;
  std::tuple<K...> kinds_;
  std::array<std::string_view, sizeof...(K)> names_;
};

template <class U, class... K>
class AdjacentlyTagged {
 public:
  using value_type = U;

  constexpr AdjacentlyTagged(std::string_view tag, std::string_view content, std::string_view type,
                             K... kinds)
      : tag_(tag), content_(content), type_(type), kinds_(kinds...), names_{kinds.wire...} {}

  // Only the tag and content entries count, in whatever order; the kind is read first. A kind
  // with fields needs the content entry; a unit kind takes it absent or null.
  Result<U> read(Object&& object) const {
    std::optional<std::size_t> index;
    Value* content = nullptr;
    for (Member& m : object) {
      if (m.key == tag_) {
        if (index) return std::unexpected(Error::duplicate_field(tag_));
        auto i = match_variant(m.value, names_);
        if (!i) return std::unexpected(std::move(i.error()));
        index = *i;
      } else if (m.key == content_) {
        if (content != nullptr) return std::unexpected(Error::duplicate_field(content_));
        content = &m.value;
      }
    }
    if (!index) return std::unexpected(Error::missing_field(tag_));
    return read_kind(*index, content);
  }

  // Also the array form [tag, content].
  Result<U> read(Value&& v) const {
    if (Object* object = v.if_object()) return read(std::move(*object));
    Array* array = v.if_array();
    if (array == nullptr) return std::unexpected(Error::invalid_type(v, whole()));
    if (array->empty()) return std::unexpected(Error::invalid_length(0, whole()));
    auto index = match_variant((*array)[0], names_);
    if (!index) return std::unexpected(std::move(index.error()));
    if (array->size() < 2) return std::unexpected(Error::invalid_length(1, whole()));
    auto r = read_kind(*index, &(*array)[1]);
    if (r && array->size() > 2) {
      return std::unexpected(Error::invalid_length(array->size(), "2 elements in sequence"));
    }
    return r;
  }

  std::span<const std::string_view> names() const { return names_; }

 private:
  Result<U> read_kind(std::size_t index, Value* content) const {
    return detail::dispatch<U>(
        kinds_, index,
        [&](const auto& k) { return k.template adjacent<U>(content, type_, content_); },
        std::index_sequence_for<K...>{});
  }

  std::string whole() const { return "adjacently tagged enum " + std::string(type_); }

  std::string_view tag_;
  std::string_view content_;
  std::string_view type_;
  std::tuple<K...> kinds_;
  std::array<std::string_view, sizeof...(K)> names_;
};

template <class U, class... K>
class ExternallyTagged {
 public:
  using value_type = U;

  constexpr ExternallyTagged(std::string_view type, K... kinds)
      : type_(type), kinds_(kinds...), names_{kinds.wire...} {}

  // A string is the name with nothing attached; an object of exactly one pair is the name and the
  // value attached to it.
  Result<U> read(Value&& v) const {
    std::string_view name;
    Value* attached = nullptr;
    if (const std::string* s = v.if_string()) {
      name = *s;
    } else if (Object* object = v.if_object()) {
      if (object->size() != 1) {
        return std::unexpected(Error::invalid_value(Unexpected{"map"}, "map with a single key"));
      }
      name = (*object)[0].key;
      attached = &(*object)[0].value;
    } else {
      return std::unexpected(Error::invalid_type(v, "string or map"));
    }
    auto index = match_name(name, names_);
    if (!index) return std::unexpected(std::move(index.error()));
    return detail::dispatch<U>(
        kinds_, *index, [&](const auto& k) { return k.template external<U>(attached, type_); },
        std::index_sequence_for<K...>{});
  }

  std::span<const std::string_view> names() const { return names_; }

 private:
  std::string_view type_;
  std::tuple<K...> kinds_;
  std::array<std::string_view, sizeof...(K)> names_;
};

template <class U, class... K>
constexpr InternallyTagged<U, K...> internally_tagged(std::string_view tag, std::string_view type,
                                                      K... kinds) {
  return InternallyTagged<U, K...>(tag, type, kinds...);
}

template <class U, class... K>
constexpr AdjacentlyTagged<U, K...> adjacently_tagged(std::string_view tag,
                                                      std::string_view content,
                                                      std::string_view type, K... kinds) {
  return AdjacentlyTagged<U, K...>(tag, content, type, kinds...);
}

template <class U, class... K>
constexpr AdjacentlyTagged<U, K...> method_group(std::string_view type, K... kinds) {
  return AdjacentlyTagged<U, K...>("method", "params", type, kinds...);
}

template <class U, class... K>
constexpr ExternallyTagged<U, K...> externally_tagged(std::string_view type, K... kinds) {
  return ExternallyTagged<U, K...>(type, kinds...);
}

}  // namespace tuvel_base::json
