#pragma once

// One HTTP/1 response head ("HTTP/1.1 200 OK", its fields, the closing blank line) read from the
// bytes libcurl reported, with room for a fixed number of fields.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nuvolk/http/header_map.h"

namespace tuvel_nuvolk::http {

struct ResponseHead {
  std::uint16_t status = 0;
  HeaderMap headers;
};

inline constexpr std::size_t kMaxResponseFields = 32;

// The head at the start of `bytes`. Fails with a short reason: "incomplete response head" (no
// closing blank line), "too many headers", "invalid status", "invalid header name", "invalid
// header value", "invalid HTTP version", "invalid status code" (outside 100 to 599).
std::expected<ResponseHead, std::string> parse_response_head(
    std::string_view bytes, std::size_t max_fields = kMaxResponseFields);

}  // namespace tuvel_nuvolk::http
