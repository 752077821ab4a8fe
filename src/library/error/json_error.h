#pragma once

// A record that does not read from its JSON is the library's `Json` error, carrying the reading
// engine's error whole.

#include <string>
#include <type_traits>

#include "base/json/error.h"
#include "library/error/error.h"

template <>
struct tuvel_library::error::KindOf<tuvel_base::json::Error>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::Json> {};

template <>
struct tuvel_library::error::CauseFormat<tuvel_base::json::Error> {
  static std::string text(const tuvel_base::json::Error& e) { return e.message(); }
  static std::string debug(const tuvel_base::json::Error& e) {
    return "Error(" + tuvel_library::error::debug_quoted(e.message()) + ")";
  }
};
