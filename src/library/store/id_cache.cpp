/*
 * Prints a noted id with its list key and object type, in column order.
 */
#include "library/store/id_cache.h"

#include "library/store/debug_form.h"

namespace tuvel_library::models {

std::string IdCache::debug() const {
  return DebugForm("IdCache")
      .field("cache_key", cache_key)
      .field("obj_id", obj_id)
      .field("obj_type", obj_type)
      .finish();
}

}  // namespace tuvel_library::models
