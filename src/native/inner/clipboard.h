#pragma once

// What a clipboard provider offers: making one, and reading the file list. Bound at build time
// (win::clipboard::WindowsClipboardContext); there is no run-time dispatch.

#include <concepts>
#include <expected>
#include <string>
#include <vector>

#include "native/t/error.h"

namespace tuvel_native::inner::clipboard {

template <typename P>
concept ClipboardProvider = requires {
  { P::create() } -> std::same_as<std::expected<P, t::error::Error>>;
  { P::read_files() } -> std::same_as<std::expected<std::vector<std::string>, t::error::Error>>;
};

}  // namespace tuvel_native::inner::clipboard
