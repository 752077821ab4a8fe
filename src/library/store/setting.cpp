/*
 * Gives a key-value setting row its debug text, key first.
 */
#include "library/store/setting.h"

#include "library/store/debug_form.h"

namespace tuvel_library::models {

std::string KV::debug() const { return DebugForm("KV").field("k", k).field("v", v).finish(); }

}  // namespace tuvel_library::models
