/*
 * Builds the expecting texts that type and length errors carry, turning a kind's wire name to
 * camel case on the way.
 */
#include "base/json/record.h"

namespace tuvel_base::json {

std::string camel_case(std::string_view wire) {
  std::string out;
  out.reserve(wire.size());
  bool upper = true;
  for (char c : wire) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Only ASCII a to z is raised; any other character uses up the raise, so "a_1b" gives "A1b".
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

std::string Expecting::text() const {
  std::string out(head);
  if (!type.empty()) {
    out += type;
    out += "::";
    out += camel_case(variant);
  }
  return out;
}

std::string Expecting::with_length(std::size_t fields) const {
  return text() + " with " + elements(fields);
}

}  // namespace tuvel_base::json
