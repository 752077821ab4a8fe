/*
 * Finds which kind of a tagged union a value names, and checks the kinds that carry no fields.
 * take_tag() splits a value into the kind's index and the rest, with names resolved by
 * match_variant() and match_name(). The index is a position in `names`, which the union templates
 * use to pick the kind from their tuple.
 */
#include "base/json/tagged.h"

namespace tuvel_base::json {

Result<std::size_t> match_name(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::unexpected(Error::unknown_variant(name, names));
}

Result<std::size_t> match_variant(const Value& name, std::span<const std::string_view> names) {
  if (const std::string* s = name.if_string()) return match_name(*s, names);
  return std::unexpected(Error::invalid_type(name, "variant identifier"));
}

Result<Tagged> take_tag(Value&& value, std::string_view tag,
                        std::span<const std::string_view> names) {
  if (Object* object = value.if_object()) {
    std::optional<std::size_t> index;
    Object rest;
    rest.reserve(object->size());
    for (Member& m : *object) {
      if (m.key == tag) {
        if (index) return std::unexpected(Error::duplicate_field(tag));
        // Matched on the spot: an unknown name followed by a second tag gives the unknown-variant
        // error, not the duplicate-field one.
        auto i = match_variant(m.value, names);
        if (!i) return std::unexpected(std::move(i.error()));
        index = *i;
      } else {
        rest.push_back(std::move(m));
      }
    }
    if (!index) return std::unexpected(Error::missing_field(tag));
    return Tagged{*index, Value(std::move(rest))};
  }
  if (Array* array = value.if_array()) {
    if (array->empty()) return std::unexpected(Error::missing_field(tag));
    auto index = match_variant((*array)[0], names);
    if (!index) return std::unexpected(std::move(index.error()));
    // Moves the fields down to position 0, so length errors don't count the tag: ["route"] leaves
    // an empty array, and a required first field then fails with length 0.
    array->erase(array->begin());
    return Tagged{*index, Value(std::move(*array))};
  }
  return std::unexpected(Error::invalid_type(value, "internally tagged enum"));
}

namespace detail {

std::optional<Error> unit_internal(const Value& rest) {
  // For a unit kind "x", ["x", 1] arrives as [1] and fails with length 1.
  if (const Array* a = rest.if_array(); a != nullptr && !a->empty()) {
    return Error::invalid_length(a->size(), "0 elements in sequence");
  }
  return std::nullopt;
}

std::optional<Error> unit_adjacent(const Value* content, std::string_view type,
                                   std::string_view wire) {
  if (content != nullptr && !content->is_null()) {
    return Error::invalid_type(*content, Expecting{"unit variant ", type, wire}.text());
  }
  return std::nullopt;
}

std::optional<Error> unit_external(const Value* attached) {
  if (attached != nullptr && !attached->is_null()) return Error::invalid_type(*attached, "unit");
  return std::nullopt;
}

}  // namespace detail

}  // namespace tuvel_base::json
