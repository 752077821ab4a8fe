#pragma once

// A failed call of the service's API client is the library's `NuvolkApi` error, carrying the
// client's error whole.

#include <type_traits>

#include "library/error/error.h"
#include "nuvolk/client/api_error.h"

template <>
struct tuvel_library::error::KindOf<tuvel_nuvolk::client::ApiError>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::NuvolkApi> {};
