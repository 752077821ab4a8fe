#pragma once

// Compact JSON text: no white space between tokens, so one value is always one line.
//
// Strings escape the double quote, the backslash, \b \f \n \r \t, and every other character below
// 0x20 as \u00xx (lower-case hexadecimal); all other characters are written as UTF-8. Floats use
// the shortest digits that read back (float_text.h), a 32-bit float its own shortest digits.
//
// Two ways to write:
//   - `to_text(value)`: a value built in memory; object members in ascending byte order of their
//     keys (the default), or in stored order with `KeyOrder::AsStored`;
//   - `Writer`: straight to text, members in the order they are written (records whose fields keep
//     their declared order).

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace tuvel_base::json {

enum class KeyOrder { Sorted, AsStored };

std::string to_text(const Value& value, KeyOrder order = KeyOrder::Sorted);
void append_text(std::string& out, const Value& value, KeyOrder order = KeyOrder::Sorted);

// The JSON string literal of `text`, quotes included.
void append_string(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The key of the next member of the open object.
  Writer& key(std::string_view key);

  Writer& null();
  Writer& boolean(bool b);
  template <std::integral I>
  requires(!std::same_as<I, bool>) Writer& number(I n) {
    if constexpr (std::signed_integral<I>)
      return signed_number(n);
    else
      return unsigned_number(n);
  }
  Writer& number(double d);
  Writer& number(float f);
  Writer& string(std::string_view s);
  // A value built in memory, its objects in ascending key order.
  Writer& value(const Value& v);

 private:
  Writer& signed_number(std::int64_t n);
  Writer& unsigned_number(std::uint64_t n);
  void before_value();

  std::string& out_;
  // Per open container: has it a member or element yet; after `key` the next value needs no comma.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

}  // namespace tuvel_base::json
