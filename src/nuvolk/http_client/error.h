#pragma once

// The transport's error: one fixed text per kind, carrying no underlying cause or backtrace.

#include <optional>
#include <string>

namespace tuvel_nuvolk::http_client {

// A libcurl failure: its code and, when libcurl gave one, its detail message.
struct CurlError {
  int code = 0;
  std::string detail;

  // "[7] Couldn't connect to server (Failed to connect to 127.0.0.1 port 9: Connection refused)";
  // without a detail the part in parentheses is left out.
  std::string text() const;
  bool is_couldnt_connect() const;
  bool operator==(const CurlError&) const = default;
};

class Error {
 public:
  enum class Kind { Curl, Http, Io, Json, NonImage };

  static Error curl(CurlError error) { return Error(Kind::Curl, std::move(error), {}); }
  // An error of the HTTP message types: a URL or reply head that does not parse.
  static Error http(std::string error) { return Error(Kind::Http, {}, std::move(error)); }
  static Error io(std::string error) { return Error(Kind::Io, {}, std::move(error)); }
  static Error json(std::string error) { return Error(Kind::Json, {}, std::move(error)); }
  static Error non_image() { return Error(Kind::NonImage, {}, {}); }

  Kind kind() const { return kind_; }
  const std::optional<CurlError>& curl_error() const { return curl_; }

  // "curl error: …", "http error: …", "IO Error: …", "Json error: …", "It is not and image".
  std::string text() const;
  // The kind's name with its content: "Curl([7] …)", "Http(…)", "Io(…)", "Json(…)", "NonImage".
  std::string debug() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::optional<CurlError> curl, std::string message)
      : kind_(kind), curl_(std::move(curl)), message_(std::move(message)) {}
  Kind kind_;
  std::optional<CurlError> curl_;
  std::string message_;
};

}  // namespace tuvel_nuvolk::http_client
