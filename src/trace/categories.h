#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "trace/static_text.h"

namespace tuvel_core::trace {

// The categories of a sample: a fixed list of static names (copied as a reference) or a list of
// owned names.
class CategoriesT {
 public:
  // `names` must be a compile-time array (it is referenced, never copied).
  consteval CategoriesT(std::span<const StaticText> names) : names_(names) {}
  explicit CategoriesT(std::vector<std::string> names) : names_(std::move(names)) {}

  // The names in list order with `separator` between them.
  std::string join(std::string_view separator) const;

  bool is_static() const { return std::holds_alternative<std::span<const StaticText>>(names_); }

 private:
  std::variant<std::span<const StaticText>, std::vector<std::string>> names_;
};

inline constexpr StaticText kRpcCategoryNames[] = {"rpc"};
// The one category list of the channel's samples.
inline constexpr CategoriesT kRpcCategories{kRpcCategoryNames};

}  // namespace tuvel_core::trace
