#pragma once

// Records: a fixed list of fields, each a key, a member, a value reader and a presence, in declared
// order (the field's position). See engine.h for how records are declared and read.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json/error.h"
#include "base/json/reader.h"
#include "base/json/value.h"

namespace tuvel_base::json {

// The expecting text of a record: "struct Point" for a plain record, or, for the kind of a tagged
// union, "struct variant " + the union's type name + "::" + the kind's name in upper camel case.
struct Expecting {
  std::string_view head;
  std::string_view type = {};
  std::string_view variant = {};  // the wire name ("update_board_title")

  std::string text() const;
  // The short-array form: text() + " with 2 elements" / " with 1 element".
  std::string with_length(std::size_t fields) const;
};

// "update_board_title" -> "UpdateBoardTitle".
std::string camel_case(std::string_view wire);

enum class Presence {
  Required,   // absent: the missing-field error
  Optional,   // absent or null: no value (a required element in the array form)
  Defaulted,  // absent: the default (also when an array ends before it)
  Rest,       // receives, as an object, every member that names no field
};

struct ValueInit {};

template <class T, class M, Reader R, Presence P, class D = ValueInit>
struct Field {
  static constexpr Presence presence = P;
  std::string_view key;
  M T::*member;
  R reader;
  D fallback{};

  M default_value() const {
    if constexpr (std::is_same_v<D, ValueInit>) {
      return M{};
    } else {
      return fallback;
    }
  }
};

template <class T, class M, Reader R>
constexpr auto field(std::string_view key, M T::*member, R reader) {
  return Field<T, M, R, Presence::Required>{key, member, reader};
}

// `reader` may read the value itself (it is then made nullable) or already give an optional.
template <class T, class M, Reader R>
constexpr auto optional_field(std::string_view key, std::optional<M> T::*member, R reader) {
  if constexpr (std::is_same_v<typename R::value_type, std::optional<M>>) {
    return Field<T, std::optional<M>, R, Presence::Optional>{key, member, reader};
  } else {
    return Field<T, std::optional<M>, NullableReader<R>, Presence::Optional>{key, member,
                                                                             nullable(reader)};
  }
}

// Absent gives M{} (false, 0, empty) or the given default.
template <class T, class M, Reader R>
constexpr auto defaulted_field(std::string_view key, M T::*member, R reader) {
  return Field<T, M, R, Presence::Defaulted>{key, member, reader};
}
template <class T, class M, Reader R>
constexpr auto defaulted_field(std::string_view key, M T::*member, R reader,
                               std::type_identity_t<M> fallback) {
  return Field<T, M, R, Presence::Defaulted, M>{key, member, reader, fallback};
}

// The pairs that name no field, read as one object by `reader` once the walk is over (a record
// whose fields stand flat beside its own).
template <class T, class M, Reader R>
constexpr auto rest_field(M T::*member, R reader) {
  return Field<T, M, R, Presence::Rest>{{}, member, reader};
}

template <class T, class... F>
class Record {
 public:
  using value_type = T;

  static constexpr std::size_t kCount = sizeof...(F);
  static constexpr std::size_t kRestFields = ((F::presence == Presence::Rest ? 1 : 0) + ... + 0);
  static_assert(kRestFields <= 1, "a record has at most one rest field");

  constexpr Record(std::string_view expecting, bool array_form, F... fields)
      : expecting_(expecting), array_form_(array_form), fields_(fields...) {}

  // The same record, also accepting the array form (fields by position).
  constexpr Record with_array_form() const {
    Record r = *this;
    r.array_form_ = true;
    return r;
  }

  // The array form as a service reply's records take it: read from a parsed value, an array
  // longer than the record is "invalid length <length>, expected fewer elements in array".
  constexpr Record with_reply_array_form() const {
    Record r = with_array_form();
    r.reply_surplus_ = true;
    return r;
  }

  Result<T> read(Value&& v) const {
    return read_as(std::move(v), Expecting{expecting_}, array_form_);
  }

  // Reads with the given expecting text; the tagged unions decide on the array form.
  Result<T> read_as(Value&& v, const Expecting& expecting, bool array_form) const {
    if (Object* object = v.if_object()) return read_object(std::move(*object));
    if (Array* array = v.if_array(); array != nullptr && array_form && kRestFields == 0) {
      return read_array(std::move(*array), expecting, std::index_sequence_for<F...>{});
    }
    return std::unexpected(Error::invalid_type(v, expecting.text()));
  }

  // The object form only (the params of a message): the array reader is never compiled for it.
  Result<T> read_object_as(Value&& v, const Expecting& expecting) const {
    if (Object* object = v.if_object()) return read_object(std::move(*object));
    return std::unexpected(Error::invalid_type(v, expecting.text()));
  }

 private:
  using Met = std::array<bool, kCount>;

  Result<T> read_object(Object&& object) const {
    T out{};
    Met met{};
    [[maybe_unused]] Object rest;
    for (Member& m : object) {
      const std::size_t i = index_of(m.key, std::index_sequence_for<F...>{});
      if (i == kCount) {
        if constexpr (kRestFields > 0) rest.push_back(std::move(m));
        continue;
      }
      if (met[i]) return std::unexpected(Error::duplicate_field(m.key));
      if (auto e = read_at(i, out, std::move(m.value), std::index_sequence_for<F...>{})) {
        return std::unexpected(std::move(*e));
      }
      met[i] = true;
    }
    if (auto e = finish(out, met, rest, std::index_sequence_for<F...>{})) {
      return std::unexpected(std::move(*e));
    }
    return out;
  }

  // Keys are compared where they lie: length, then bytes.
  template <std::size_t... I>
  std::size_t index_of([[maybe_unused]] std::string_view key, std::index_sequence<I...>) const {
    std::size_t found = kCount;
    (void)((std::get<I>(fields_).presence != Presence::Rest && std::get<I>(fields_).key == key
                ? (found = I, true)
                : false) ||
           ...);
    return found;
  }

  template <class Fd>
  static std::optional<Error> read_into(const Fd& f, T& out, Value&& v) {
    auto r = f.reader.read(std::move(v));
    if (!r) return std::move(r.error());
    out.*(f.member) = std::move(*r);
    return std::nullopt;
  }

  template <std::size_t... I>
  std::optional<Error> read_at(std::size_t i, T& out, Value&& v, std::index_sequence<I...>) const {
    std::optional<Error> e;
    (void)((i == I ? (e = read_into(std::get<I>(fields_), out, std::move(v)), true) : false) ||
           ...);
    return e;
  }

  // After the walk, in position order: the first absent required field fails; the others get
  // no value or their default; the rest field reads what was set aside.
  template <class Fd>
  static std::optional<Error> settle(const Fd& f, T& out, bool met, Object& rest) {
    if constexpr (Fd::presence == Presence::Rest) {
      return read_into(f, out, Value(std::move(rest)));
    } else {
      if (met) return std::nullopt;
      if constexpr (Fd::presence == Presence::Required) {
        return Error::missing_field(f.key);
      } else {
        out.*(f.member) = f.default_value();
        return std::nullopt;
      }
    }
  }

  template <std::size_t... I>
  std::optional<Error> finish(T& out, const Met& met, Object& rest,
                              std::index_sequence<I...>) const {
    std::optional<Error> e;
    (void)(((e = settle(std::get<I>(fields_), out, met[I], rest)).has_value()) || ...);
    return e;
  }

  template <class Fd>
  static std::optional<Error> element(const Fd& f, std::size_t i, T& out, Array& array,
                                      const Expecting& expecting) {
    if (i < array.size()) return read_into(f, out, std::move(array[i]));
    if constexpr (Fd::presence == Presence::Defaulted) {
      out.*(f.member) = f.default_value();
      return std::nullopt;
    } else {
      return Error::invalid_length(i, expecting.with_length(kCount));
    }
  }

  // Elements in position order; then surplus elements are counted, not read.
  template <std::size_t... I>
  Result<T> read_array(Array&& array, const Expecting& expecting, std::index_sequence<I...>) const {
    T out{};
    std::optional<Error> e;
    (void)(((e = element(std::get<I>(fields_), I, out, array, expecting)).has_value()) || ...);
    if (e) return std::unexpected(std::move(*e));
    if (array.size() > kCount) {
      if (reply_surplus_) {
        return std::unexpected(Error::invalid_length(array.size(), "fewer elements in array"));
      }
      return std::unexpected(
          Error::invalid_length(array.size(), elements(kCount) + " in sequence"));
    }
    return out;
  }

  std::string_view expecting_;
  bool array_form_;
  bool reply_surplus_ = false;
  std::tuple<F...> fields_;
};

// A plain record, object form only; `.with_array_form()` adds the array form.
template <class T, class... F>
constexpr Record<T, F...> record(std::string_view expecting, F... fields) {
  return Record<T, F...>(expecting, false, fields...);
}

}  // namespace tuvel_base::json
