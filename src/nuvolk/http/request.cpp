/*
 * Builds a request by parsing its URL first, so a bad URL yields the parser's reason and no
 * request; the method is copied unchecked.
 */
#include "nuvolk/http/request.h"

namespace tuvel_nuvolk::http {

std::expected<Request, std::string> Request::make(std::string_view method, std::string_view url) {
  auto uri = Uri::parse(url);
  if (!uri) return std::unexpected(std::move(uri.error()));
  Request request;
  request.method = std::string(method);
  request.uri = std::move(*uri);
  return request;
}

}  // namespace tuvel_nuvolk::http
