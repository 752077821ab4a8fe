#pragma once

// A text filter of a pin search: a keyword, a tag name or a colour. Filters come from the front
// end's page and routing messages and are part of a route's identity, so they compare and hash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/json/error.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

struct Filter {
  enum class Kind : std::uint8_t { Keyword, Tag, Color };

  struct Keyword {
    std::string text;
    bool operator==(const Keyword&) const = default;
  };
  struct Tag {
    std::string text;
    bool operator==(const Tag&) const = default;
  };
  struct Color {
    std::string text;
    bool operator==(const Color&) const = default;
  };

  std::variant<Keyword, Tag, Color> value;

  static Filter keyword(std::string text) { return Filter{Keyword{std::move(text)}}; }
  static Filter tag(std::string text) { return Filter{Tag{std::move(text)}}; }
  static Filter color(std::string text) { return Filter{Color{std::move(text)}}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  const std::string& text() const;

  // {"keyword": text}, {"tag": text} or {"color": text}.
  static json::Result<Filter> deserialize(json::Value&& value);
  json::Value to_json() const;
  // `Keyword("cats")`: the kind, then the text quoted in parentheses.
  std::string to_string() const;

  bool operator==(const Filter&) const = default;
};

// A list as an array of filter objects in list order; no filter as null.
json::Value filters_to_json(std::span<const Filter> filters);
json::Value opt_filter_to_json(const std::optional<Filter>& filter);

}  // namespace tuvel_library::models

// Kind, then text, as equality compares them.
template <>
struct std::hash<tuvel_library::models::Filter> {
  std::size_t operator()(const tuvel_library::models::Filter& filter) const noexcept {
    const std::size_t text = std::hash<std::string>{}(filter.text());
    return text ^ (static_cast<std::size_t>(filter.kind()) + 0x9e3779b97f4a7c15ull + (text << 6) +
                   (text >> 2));
  }
};
