#pragma once

// Shell touches the helper offers no action for yet: both succeed without doing anything, and
// the program's options of the same names do not reach them.

#include <expected>
#include <string_view>

#include "native/t/error.h"

namespace tuvel_native::win::workspace {

std::expected<void, t::error::Error> hide_extension(std::string_view path);
std::expected<void, t::error::Error> set_icon();

}  // namespace tuvel_native::win::workspace
