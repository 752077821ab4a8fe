#pragma once

// A failed transfer of the HTTP transport is the library's `Http` error, carrying the transport's
// error whole.

#include <type_traits>

#include "library/error/error.h"
#include "nuvolk/http_client/error.h"

template <>
struct tuvel_library::error::KindOf<tuvel_nuvolk::http_client::Error>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::Http> {};
