#include "library/util/path_within.h"

#include <system_error>

namespace tuvel_library::util {

namespace fs = std::filesystem;

bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool lies_below(const fs::path& path, const fs::path& root) {
  const fs::path p = path.lexically_normal();
  const fs::path r = root.lexically_normal();
  if (!p.is_absolute() || !r.is_absolute()) return false;
  if (!within(p, r) || within(r, p)) return false;
  // The entry itself may be a link (removing a link removes only the link), so its folder is
  // what must resolve inside the root.
  std::error_code e1, e2;
  const fs::path real_parent = fs::weakly_canonical(p.parent_path(), e1);
  const fs::path real_root = fs::weakly_canonical(r, e2);
  if (e1 || e2) return false;
  return within(real_parent, real_root);
}

}  // namespace tuvel_library::util
