/*
 * Turns client errors into words in two forms: a readable message, and the kind's name around the
 * same detail. Curl errors take their detail from `CurlError::text` in both.
 */
#include "nuvolk/http_client/error.h"

#include <curl/curl.h>
#include <fmt/format.h>

namespace tuvel_nuvolk::http_client {

std::string CurlError::text() const {
  // Code 28 with detail "d" gives "[28] ", libcurl's own message, then " (d)"; an empty detail
  // adds no brackets.
  std::string out = fmt::format("[{}] {}", code, curl_easy_strerror(static_cast<CURLcode>(code)));
  if (!detail.empty()) out += fmt::format(" ({})", detail);
  return out;
}

bool CurlError::is_couldnt_connect() const { return code == CURLE_COULDNT_CONNECT; }

std::string Error::text() const {
  switch (kind_) {
    case Kind::Curl:
      // An error of this kind must hold `curl_`, which is dereferenced unchecked here and in
      // `debug`.
      return "curl error: " + curl_->text();
    case Kind::Http:
      return "http error: " + message_;
    case Kind::Io:
      return "IO Error: " + message_;
    case Kind::Json:
      return "Json error: " + message_;
    case Kind::NonImage:
      return "It is not and image";
  }
  // Reached only by a value outside the listed kinds; with no default label, compilers can warn
  // when a new kind is not handled.
  return {};
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::Curl:
      return "Curl(" + curl_->text() + ")";
    case Kind::Http:
      return "Http(" + message_ + ")";
    case Kind::Io:
      return "Io(" + message_ + ")";
    case Kind::Json:
      return "Json(" + message_ + ")";
    case Kind::NonImage:
      return "NonImage";
  }
  return {};
}

}  // namespace tuvel_nuvolk::http_client
