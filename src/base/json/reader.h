#pragma once

// Value readers: one per type word of a record field. A reader is any object with
//   using value_type = T;
//   Result<T> read(Value&& value) const;
// that takes the value over (texts are moved out, not copied) and gives the field's value or the
// error text. Records and tagged unions (record.h, tagged.h) are readers too, so they nest.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/error.h"
#include "base/json/ids.h"
#include "base/json/value.h"

namespace tuvel_base::json {

template <class R>
concept Reader = requires(const R& r, Value&& v) {
  typename R::value_type;
  { r.read(std::move(v)) } -> std::same_as<Result<typename R::value_type>>;
};

// A JSON integer within the range of T. An integer outside it: the invalid-value error; anything
// else (a float, even a whole one, a string of digits, ...): the invalid-type error; both expecting
// the reader's text ("usize" for the unsigned integer of the message catalogue).
template <std::integral T>
struct IntegerReader {
  using value_type = T;
  std::string_view expecting;

  Result<T> read(Value&& v) const {
    if (const std::uint64_t* u = v.if_unsigned()) {
      if (*u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return static_cast<T>(*u);
      return std::unexpected(Error::invalid_value(v, expecting));
    }
    if (const std::int64_t* n = v.if_negative()) {
      if constexpr (std::signed_integral<T>) {
        if (*n >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return static_cast<T>(*n);
        }
      }
      return std::unexpected(Error::invalid_value(v, expecting));
    }
    return std::unexpected(Error::invalid_type(v, expecting));
  }
};

inline constexpr IntegerReader<std::uint64_t> usize{"usize"};
inline constexpr IntegerReader<std::uint64_t> u64{"u64"};
inline constexpr IntegerReader<std::uint32_t> u32{"u32"};
inline constexpr IntegerReader<std::uint16_t> u16{"u16"};
inline constexpr IntegerReader<std::uint8_t> u8{"u8"};
inline constexpr IntegerReader<std::int64_t> i64{"i64"};
inline constexpr IntegerReader<std::int32_t> i32{"i32"};
inline constexpr IntegerReader<std::int16_t> i16{"i16"};

// Any number, rounded to the nearest value of F; anything else fails expecting "f32" / "f64".
template <std::floating_point F>
struct FloatReader {
  using value_type = F;
  std::string_view expecting;

  Result<F> read(Value&& v) const {
    if (const std::uint64_t* u = v.if_unsigned()) return static_cast<F>(*u);
    if (const std::int64_t* n = v.if_negative()) return static_cast<F>(*n);
    if (const double* d = v.if_float()) return static_cast<F>(*d);
    return std::unexpected(Error::invalid_type(v, expecting));
  }
};

inline constexpr FloatReader<float> f32{"f32"};
inline constexpr FloatReader<double> f64{"f64"};

struct TextReader {
  using value_type = std::string;
  Result<std::string> read(Value&& v) const {
    if (std::string* s = v.if_string()) return std::move(*s);
    return std::unexpected(Error::invalid_type(v, "a string"));
  }
};
inline constexpr TextReader text{};

struct PathReader {
  using value_type = std::filesystem::path;
  Result<std::filesystem::path> read(Value&& v) const {
    if (std::string* s = v.if_string()) return std::filesystem::path(std::move(*s));
    return std::unexpected(Error::invalid_type(v, "path string"));
  }
};
inline constexpr PathReader path_text{};

struct BoolReader {
  using value_type = bool;
  Result<bool> read(Value&& v) const {
    if (const bool* b = v.if_bool()) return *b;
    return std::unexpected(Error::invalid_type(v, "a boolean"));
  }
};
inline constexpr BoolReader boolean{};

// Every value, unchanged.
struct AnyReader {
  using value_type = Value;
  Result<Value> read(Value&& v) const { return std::move(v); }
};
inline constexpr AnyReader any{};

// The identifier forms of ids.h: `id` (a decimal string, or an integer, else 0), `opt_id` (null
// gives none), `id_list` (an array whose string elements are parsed, other elements 0).
struct IdReader {
  using value_type = std::int64_t;
  Result<std::int64_t> read(Value&& v) const { return i64_from_str(v); }
};
inline constexpr IdReader id{};

struct OptIdReader {
  using value_type = std::optional<std::int64_t>;
  Result<std::optional<std::int64_t>> read(Value&& v) const { return opt_i64_from_str(v); }
};
inline constexpr OptIdReader opt_id{};

struct IdListReader {
  using value_type = std::vector<std::int64_t>;
  Result<std::vector<std::int64_t>> read(Value&& v) const { return vec_i64_from_str(v); }
};
inline constexpr IdListReader id_list{};

// An array whose every element `element` reads, in array order; not an array: the invalid-type
// error expecting "a sequence"; the first bad element's error unchanged.
template <Reader R>
struct ListReader {
  using value_type = std::vector<typename R::value_type>;
  R element;

  Result<value_type> read(Value&& v) const {
    Array* array = v.if_array();
    if (array == nullptr) return std::unexpected(Error::invalid_type(v, "a sequence"));
    value_type out;
    out.reserve(array->size());
    for (Value& e : *array) {
      auto r = element.read(std::move(e));
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

template <Reader R>
constexpr ListReader<R> list_of(R element) {
  return ListReader<R>{element};
}
inline constexpr ListReader<TextReader> text_list{};

// The word "optional" before a type word: null gives no value, anything else `inner` reads.
template <Reader R>
struct NullableReader {
  using value_type = std::optional<typename R::value_type>;
  R inner;

  Result<value_type> read(Value&& v) const {
    if (v.is_null()) return value_type();
    auto r = inner.read(std::move(v));
    if (!r) return std::unexpected(std::move(r.error()));
    return value_type(std::move(*r));
  }
};

template <Reader R>
constexpr NullableReader<R> nullable(R inner) {
  return NullableReader<R>{inner};
}

// A reader made of a function `Result<T> f(Value&&)` (or taking `const Value&`).
template <auto F>
struct FnReader {
  using value_type = typename std::invoke_result_t<decltype(F), Value&&>::value_type;
  Result<value_type> read(Value&& v) const { return F(std::move(v)); }
};

template <auto F>
inline constexpr FnReader<F> reader{};

// A record read by its own `static Result<T> T::deserialize(Value&&)`.
template <class T>
inline constexpr FnReader<&T::deserialize> nested{};

}  // namespace tuvel_base::json
