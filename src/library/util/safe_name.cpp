#include "library/util/safe_name.h"

#include <algorithm>

namespace tuvel_library::util {

std::string safe_base_name(std::string_view name) {
  if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) {
    name.remove_prefix(cut + 1);
  }
  if (name.empty() || name == "." || name == "..") return "_";
  std::string out(name);
  std::replace(out.begin(), out.end(), '\0', '_');
  return out;
}

}  // namespace tuvel_library::util
