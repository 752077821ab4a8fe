#pragma once

// What the fake service reads out of requests: form-encoded pairs and multipart parts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/net/http_server.h"

namespace tuvel_test::service {

// "+" as a space, "%XX" as its byte.
std::string form_decode(std::string_view text);
// "a=1&b=2" as pairs, in order.
net::Fields parse_form(std::string_view text);
// The first value of `key`.
const std::string* field(const net::Fields& fields, std::string_view key);

struct Part {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string data;
};

// The parts of a multipart/form-data body; none when the content type or the body is not one.
std::optional<std::vector<Part>> parse_multipart(std::string_view content_type,
                                                 std::string_view body);

}  // namespace tuvel_test::service
