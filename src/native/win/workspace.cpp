/*
 * Fixed results: the path goes unread and no error can arise.
 */
#include "native/win/workspace.h"

namespace tuvel_native::win::workspace {

std::expected<void, t::error::Error> hide_extension(std::string_view) { return {}; }

std::expected<void, t::error::Error> set_icon() { return {}; }

}  // namespace tuvel_native::win::workspace
