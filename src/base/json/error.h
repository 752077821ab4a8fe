#pragma once

// Why a JSON text or value could not be read. Every error is one line of text built from fixed
// pieces; readers hand errors on unchanged, adding no key, position or path.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/text/debug_quoted.h"

namespace tuvel_base::json {

// What was met, described in words that no JSON value gives itself ("unit variant", "map").
struct Unexpected {
  std::string_view description;
};

class Error {
 public:
  enum class Kind {
    Syntax,          // the text is no single well-formed JSON value
    InvalidType,     // "invalid type: <met>, expected <what>"
    InvalidValue,    // "invalid value: <met>, expected <what>"
    InvalidLength,   // "invalid length <n>, expected <what>"
    MissingField,    // "missing field `<key>`"
    DuplicateField,  // "duplicate field `<key>`"
    UnknownVariant,  // "unknown variant `<name>`, expected <names>"
    Custom,          // a reader's own text, e.g. an integer parser's reason
  };

  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // The value met is named as `describe` names it.
  static Error invalid_type(const Value& met, std::string_view expected);
  static Error invalid_type(Unexpected met, std::string_view expected);
  static Error invalid_value(const Value& met, std::string_view expected);
  static Error invalid_value(Unexpected met, std::string_view expected);
  static Error invalid_length(std::size_t length, std::string_view expected);
  static Error missing_field(std::string_view key);
  static Error duplicate_field(std::string_view key);
  // `expected` lists the accepted names in their declared order.
  static Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
  static Error custom(std::string message) { return Error(Kind::Custom, std::move(message)); }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  bool operator==(const Error&) const = default;

 private:
  Kind kind_;
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

// How an error text names the value met: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

// A text between double quotes with backslash escapes for the double quote, the single quote, the
// backslash, tab, line feed and carriage return, and \u{..} (lower-case hexadecimal) for other
// control characters: the form that error texts and debug forms show texts in.
inline std::string debug_quoted(std::string_view text) {
  return tuvel_base::debug_quoted(text, QuoteStyle::ErrorText);
}

// "expected 1 element in sequence" style counts: "1 element" / "N elements".
std::string elements(std::size_t n);

}  // namespace tuvel_base::json
