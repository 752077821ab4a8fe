#pragma once

// One JSON value in memory. Numbers keep the kind they were written as: an integer of 0 or more is
// `Unsigned`, a negative integer `Negative`, anything else (a fraction, an exponent, an integer too
// large for 64 bits) `Float`.
//
// An object is a list of members. How the list is ordered depends on where it came from (see
// parse.h): text read as `ObjectModel::Sorted` holds each key once in ascending byte order, text
// read as `ObjectModel::Document` keeps the members as written, repeats included. Objects built in
// code keep the order of building; the writer sorts them when asked (write.h).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tuvel_base::json {

class Value;
struct Member;

using Array = std::vector<Value>;

class Object {
 public:
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;

  // Defined below, once `Member` is complete: clang instantiates a constexpr member of
  // std::vector where it is named.
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  Member& operator[](std::size_t i);
  const Member& operator[](std::size_t i) const;

  // Appends a member, even when the key is there already.
  void push_back(Member member);
  void emplace_back(std::string key, Value value);
  // Replaces the value of the first member named `key`, or appends one.
  void set(std::string key, Value value);

  // The first member named `key`.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  std::vector<Member>& members() { return members_; }
  const std::vector<Member>& members() const { return members_; }

  bool operator==(const Object& other) const;

 private:
  std::vector<Member> members_;
};

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

class Value {
 public:
  // Defined below, once `Member` is complete (see `Object`).
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I i);
  Value(double d);
  Value(float f);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Each accessor gives nullptr when the value is of another kind.
  const bool* if_bool() const { return std::get_if<bool>(&data_); }
  const std::uint64_t* if_unsigned() const { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* if_negative() const { return std::get_if<std::int64_t>(&data_); }
  const double* if_float() const { return std::get_if<double>(&data_); }
  const std::string* if_string() const { return std::get_if<std::string>(&data_); }
  std::string* if_string() { return std::get_if<std::string>(&data_); }
  const Array* if_array() const { return std::get_if<Array>(&data_); }
  Array* if_array() { return std::get_if<Array>(&data_); }
  const Object* if_object() const { return std::get_if<Object>(&data_); }
  Object* if_object() { return std::get_if<Object>(&data_); }

  bool operator==(const Value& other) const = default;

 private:
  // Alternatives in the order of `Kind`.
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                            Array, Object>;

  template <class I>
  static Data integer(I i);

  Data data_;
};

struct Member {
  std::string key;
  Value value;

  bool operator==(const Member& other) const = default;
};

template <class I>
inline Value::Data Value::integer(I i) {
  if constexpr (std::signed_integral<I>) {
    if (i < 0) return Data(std::in_place_type<std::int64_t>, i);
  }
  return Data(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(i));
}

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
template <std::integral I>
requires(!std::same_as<I, bool>) inline Value::Value(I i) : data_(integer(i)) {}
inline Value::Value(double d) : data_(d) {}
inline Value::Value(float f) : data_(static_cast<double>(f)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Member& Object::operator[](std::size_t i) { return members_[i]; }
inline const Member& Object::operator[](std::size_t i) const { return members_[i]; }
inline void Object::push_back(Member member) { members_.push_back(std::move(member)); }
inline void Object::emplace_back(std::string key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
}
inline bool Object::operator==(const Object& other) const { return members_ == other.members_; }

}  // namespace tuvel_base::json
