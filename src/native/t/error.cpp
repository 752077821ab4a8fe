/*
 * Turns a system error code into message text when the error is made; the code itself is not kept,
 * only its wording.
 */
#include "native/t/error.h"

#include "base/platform/os_error.h"
#include "base/text/debug_quoted.h"

namespace tuvel_native::t::error {

Error Error::clipboard(int os_code) {
  return Error("Clipboard error: " + tuvel_base::platform::os_error_text(os_code));
}

std::string Error::display() const { return "pasteboard error: " + message_; }

std::string Error::debug() const {
  return "Pasteboard(" + tuvel_base::debug_quoted(message_) + ")";
}

}  // namespace tuvel_native::t::error
