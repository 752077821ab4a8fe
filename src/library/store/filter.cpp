/*
 * Reads search filters from JSON, writes them back and prints them. The variant's index ties the
 * forms together: it picks the JSON key from the reader's own names and the printed name from a
 * separate table, so the variant's alternatives, the reader's cases and that table must keep one
 * order.
 */
#include "library/store/filter.h"

#include "base/json/engine.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace tuvel_library::models {
namespace {

// An object of one member naming the kind, whose value is the text. A bare kind name fails:
// every kind needs its text.
constexpr auto kFilterReader =
    json::externally_tagged<Filter>("Filter", json::newtype<Filter::Keyword>("keyword", json::text),
                                    json::newtype<Filter::Tag>("tag", json::text),
                                    json::newtype<Filter::Color>("color", json::text));

// Looked up by variant index: a tag filter has index 1 and prints as Tag("cats").
constexpr std::array<std::string_view, 3> kKindNames = {"Keyword", "Tag", "Color"};

}  // namespace

// The lambda's explicit return type keeps this a reference into the filter; it lasts only while
// the filter keeps its present value.
const std::string& Filter::text() const {
  return std::visit([](const auto& kind) -> const std::string& { return kind.text; }, value);
}

json::Result<Filter> Filter::deserialize(json::Value&& value) {
  return kFilterReader.read(std::move(value));
}

json::Value Filter::to_json() const {
  json::Object out;
  out.emplace_back(std::string(kFilterReader.names()[value.index()]), text());
  return json::Value(std::move(out));
}

std::string Filter::to_string() const {
  return fmt::format("{}({})", kKindNames[value.index()], json::debug_quoted(text()));
}

json::Value filters_to_json(std::span<const Filter> filters) {
  json::Array out;
  out.reserve(filters.size());
  for (const Filter& filter : filters) out.push_back(filter.to_json());
  return json::Value(std::move(out));
}

json::Value opt_filter_to_json(const std::optional<Filter>& filter) {
  return filter ? filter->to_json() : json::Value();
}

}  // namespace tuvel_library::models
