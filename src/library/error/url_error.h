#pragma once

// A web address that does not parse is the library's `Url` error, carrying the parser's reason.

#include <string>
#include <type_traits>

#include "library/error/error.h"

namespace tuvel_library {

struct UrlError {
  std::string reason;

  const std::string& text() const { return reason; }
  std::string debug() const { return error::debug_quoted(reason); }
};

}  // namespace tuvel_library

template <>
struct tuvel_library::error::KindOf<tuvel_library::UrlError>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::Url> {};
