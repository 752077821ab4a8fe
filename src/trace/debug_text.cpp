/*
 * Renders an error code as debug text.
 */
#include "trace/debug_text.h"

#include <fmt/format.h>

namespace tuvel_core::trace {

std::string os_error_debug(const std::error_code& error) {
  // The doubled braces are fmt's escape for literal ones.
  return fmt::format("Os {{ code: {}, message: {} }}", error.value(),
                     debug_quoted(error.message()));
}

}  // namespace tuvel_core::trace
