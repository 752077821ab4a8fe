#pragma once

// The diagnostic form of the library's records for log lines: the record's name and every field
// with its value in declaration order, `Board { id: 42, remote_id: None, title: "Cats", ... }`.
// Texts show quoted and escaped, absent values as None, present optional ones as Some(...).

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/store/timestamp.h"

namespace tuvel_library::models {

class DebugForm {
 public:
  explicit DebugForm(std::string_view name);

  template <std::integral I>
  DebugForm& field(std::string_view name, I value) {
    return raw(name, std::to_string(value));
  }
  DebugForm& field(std::string_view name, std::string_view text);
  DebugForm& field(std::string_view name, const std::string& text) {
    return field(name, std::string_view(text));
  }
  DebugForm& field(std::string_view name, const Timestamp& t) {
    return raw(name, datetime_text::format(t));
  }
  template <class T>
  DebugForm& field(std::string_view name, const std::optional<T>& value) {
    if (!value) return raw(name, "None");
    DebugForm inner("");
    inner.field("", *value);
    return raw(name, "Some(" + inner.last_ + ")");
  }
  // A value already in its shown form (an enumeration's name).
  DebugForm& raw(std::string_view name, std::string_view shown);

  std::string finish() const { return out_ + (first_ ? " {}" : " }"); }

 private:
  std::string out_;
  std::string last_;
  bool first_ = true;
};

}  // namespace tuvel_library::models
