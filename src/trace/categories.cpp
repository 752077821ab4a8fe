/*
 * Builds one text from a category list, whichever of its two forms the list holds.
 */
#include "trace/categories.h"

namespace tuvel_core::trace {

std::string CategoriesT::join(std::string_view separator) const {
  std::string out;
  bool first = true;
  auto add = [&](std::string_view name) {
    // Goes before every name but the first, so "a" and "b" with "," give "a,b".
    if (!first) out += separator;
    first = false;
    out += name;
  };
  if (const auto* fixed = std::get_if<std::span<const StaticText>>(&names_)) {
    for (const auto& name : *fixed) add(name.view());
  } else {
    for (const auto& name : std::get<std::vector<std::string>>(names_)) add(name);
  }
  return out;
}

}  // namespace tuvel_core::trace
