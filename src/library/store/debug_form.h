#pragma once

// The library records' debug forms use the shared helper; a timestamp shows as its date text.

#include <string>

#include "base/text/debug_form.h"
#include "library/util/timestamp.h"

namespace tuvel_library::models {

using tuvel_base::DebugForm;

inline std::string debug_text(const Timestamp& t) { return datetime_text::format(t); }

}  // namespace tuvel_library::models
