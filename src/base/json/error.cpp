/*
 * Builds read errors as a kind plus one finished line of text. The overloads that take a value
 * first name it through describe, then share the wording of the overloads that take ready words.
 * For floats and strings describe relies on the plain float form and on debug_quoted, so a value's
 * own text appears quoted and escaped.
 */
#include "base/json/error.h"

#include <fmt/format.h>

#include "base/json/float_text.h"

namespace tuvel_base::json {

Error Error::invalid_type(Unexpected met, std::string_view expected) {
  return Error(Kind::InvalidType,
               fmt::format("invalid type: {}, expected {}", met.description, expected));
}

Error Error::invalid_type(const Value& met, std::string_view expected) {
  // The temporary string from describe lives until the end of this full expression, so the view
  // inside Unexpected stays valid while the message is formatted. An Unexpected kept in a variable
  // would be left dangling.
  return invalid_type(Unexpected{describe(met)}, expected);
}

Error Error::invalid_value(Unexpected met, std::string_view expected) {
  return Error(Kind::InvalidValue,
               fmt::format("invalid value: {}, expected {}", met.description, expected));
}

Error Error::invalid_value(const Value& met, std::string_view expected) {
  return invalid_value(Unexpected{describe(met)}, expected);
}

Error Error::invalid_length(std::size_t length, std::string_view expected) {
  return Error(Kind::InvalidLength,
               fmt::format("invalid length {}, expected {}", length, expected));
}

Error Error::missing_field(std::string_view key) {
  return Error(Kind::MissingField, fmt::format("missing field `{}`", key));
}

Error Error::duplicate_field(std::string_view key) {
  return Error(Kind::DuplicateField, fmt::format("duplicate field `{}`", key));
}

Error Error::unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string list;
  if (expected.empty()) {
    list = "there are no variants";
  } else if (expected.size() == 1) {
    list = fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    // Three or more names are listed with commas and no final "or": a, b, c.
    list = "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) list += ", ";
      list += fmt::format("`{}`", expected[i]);
    }
  }
  return Error(Kind::UnknownVariant, fmt::format("unknown variant `{}`, expected {}", name, list));
}

// The accessors are dereferenced unchecked because kind() has already picked the matching one. A
// new kind needs its own case, or it would be reported as "map".
std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return *value.if_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", *value.if_unsigned());
    case Kind::Negative:
      return fmt::format("integer `{}`", *value.if_negative());
    case Kind::Float:
      return fmt::format("floating point `{}`", float_plain_text(*value.if_float()));
    case Kind::String:
      return "string " + debug_quoted(*value.if_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "map";
}

std::string elements(std::size_t n) { return n == 1 ? "1 element" : fmt::format("{} elements", n); }

}  // namespace tuvel_base::json
