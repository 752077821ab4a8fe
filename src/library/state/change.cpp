/*
 * Turns one recorded edit into its JSON object, visiting whichever kind the variant holds.
 */
#include "library/state/change.h"

#include <array>
#include <string_view>

namespace tuvel_library {
namespace {

// Indexed like the kinds of `Change`.
constexpr std::array<std::string_view, 5> kTypes = {"assoc", "dissoc", "merge", "concat", "conj"};

}  // namespace

json::Value Change::serialize() const {
  json::Object out;
  std::visit(
      [&](const auto& change) {
        out.emplace_back("path", change.path);
        out.emplace_back("type", kTypes[value.index()]);
        // Decided per kind at compile time: Dissoc has no `value` member, so this line isn't
        // compiled for it.
        if constexpr (requires { change.value; }) out.emplace_back("value", change.value);
      },
      value);
  return out;
}

}  // namespace tuvel_library
