#pragma once

// One request as the transport takes it: method, URI, header fields and body.

#include <expected>
#include <string>
#include <string_view>

#include "nuvolk/body/body.h"
#include "nuvolk/http/header_map.h"
#include "nuvolk/http/uri.h"

namespace tuvel_nuvolk::http {

struct Request {
  std::string method = "GET";  // upper case, as sent
  Uri uri;
  HeaderMap headers;
  body::Body body;

  // A request of `method` for `url` with an empty body; fails when the URL does not parse.
  static std::expected<Request, std::string> make(std::string_view method, std::string_view url);
};

// The status and header fields of a reply; `body` holds the reply's bytes only where the
// operation says so (`execute`).
struct Response {
  std::uint16_t status = 0;
  HeaderMap headers;
  std::string body;
};

}  // namespace tuvel_nuvolk::http
