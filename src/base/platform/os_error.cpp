#include "base/platform/os_error.h"

#include <string.h>

#include <fmt/format.h>

namespace tuvel_base::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU form: returns the text, which may or may not be in `buffer`.
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) {
    text.pop_back();
  }
  return fmt::format("{} (os error {})", text, code);
}

}  // namespace tuvel_base::platform
