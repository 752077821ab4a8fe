#pragma once

// The diagnostic form of a record for log lines: the record's name and every field with its value
// in declaration order, `Board { id: 42, remote_id: None, title: "Cats", ... }`. Texts show
// quoted and escaped, absent values as None, present optional ones as Some(...), lists as
// [a, b], nested records in their own `debug()` form. A type of another module shows through a
// `debug_text(value)` found beside it.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/text/debug_quoted.h"

namespace tuvel_base {

class DebugForm {
 public:
  explicit DebugForm(std::string_view name);

  template <class T>
  DebugForm& field(std::string_view name, const T& value) {
    return raw(name, show(value));
  }
  // A value already in its shown form (an enumeration's name).
  DebugForm& raw(std::string_view name, std::string_view shown);

  std::string finish() const { return out_ + (first_ ? " {}" : " }"); }

  template <class T>
  static std::string show(const T& value) {
    if constexpr (std::same_as<T, bool>) {
      return value ? "true" : "false";
    } else if constexpr (std::integral<T>) {
      return std::to_string(value);
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
      return debug_quoted(std::string_view(value));
    } else if constexpr (requires { value.debug(); }) {
      return value.debug();
    } else {
      return debug_text(value);
    }
  }
  template <class T>
  static std::string show(const std::optional<T>& value) {
    return value ? "Some(" + show(*value) + ")" : std::string("None");
  }
  template <class T>
  static std::string show(const std::vector<T>& values) {
    std::string out = "[";
    for (const T& v : values) {
      if (out.size() > 1) out += ", ";
      out += show(v);
    }
    return out + "]";
  }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace tuvel_base
