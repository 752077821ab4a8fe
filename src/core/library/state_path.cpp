/*
 * Builds state tree keys in a single pass, so the "~" of an escape is never escaped again: "a~/b"
 * gives "~sa~0~1b".
 */
#include "core/library/state_path.h"

namespace tuvel_core::library::state_path {

std::string string_key(std::string_view text) {
  std::string out = "~s";
  out.reserve(out.size() + text.size());
  for (char c : text) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string id_key(std::int64_t id) { return "~s" + std::to_string(id); }

}  // namespace tuvel_core::library::state_path
