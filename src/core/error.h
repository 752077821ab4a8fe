#pragma once

// The core's own error. Each kind has one fixed English text; a kind that carries a lower
// layer's error keeps it whole and shows that error's own text after its prefix. The lower
// errors convert on their own (an I/O error into Io, the API client's into NuvolkApi, the
// library's into Library, a JSON reading or writing error into Json), so an operation of the
// core passes them on as they come.

#include <string>
#include <system_error>
#include <variant>

#include "base/json/error.h"
#include "library/error/error.h"
#include "nuvolk/client/api_error.h"

namespace tuvel_core::error {

class Error {
 public:
  enum class Kind { Io, InvalidGrant, NuvolkApi, Library, Json, Pasteboard };

  // An I/O failure known by its text only (a helper program's output that is no UTF-8).
  static Error io(std::string text) { return Error(Kind::Io, Io{std::move(text), {}}); }
  static Error invalid_grant() { return Error(Kind::InvalidGrant, std::monostate{}); }
  static Error pasteboard(std::string text) { return Error(Kind::Pasteboard, std::move(text)); }
  static Error library(tuvel_library::error::Error cause) { return Error(std::move(cause)); }

  // The conversions, implicit on purpose: one step per layer.
  Error(const std::error_code& io);             // NOLINT
  Error(tuvel_nuvolk::client::ApiError cause);  // NOLINT
  Error(tuvel_library::error::Error cause);     // NOLINT
  Error(tuvel_base::json::Error cause);         // NOLINT

  Kind kind() const { return kind_; }
  // The carried error's own text (the text of Io and Pasteboard); empty for InvalidGrant.
  std::string text() const;
  // The carried errors, for the kinds that carry them; null otherwise.
  const tuvel_library::error::Error* library_error() const;
  const tuvel_nuvolk::client::ApiError* api_error() const;
  const tuvel_base::json::Error* json_error() const;
  // "io error: …", "invalid grant", "server error: …" (the API error's text), "library error: …",
  // "json error: …", "pasteboard error: …".
  std::string display() const;
  // The kind's name, and for the kinds that carry something that value's diagnostic form in
  // parentheses: Io("…") or Io(Os { … }), InvalidGrant, NuvolkApi(Api { code: 403, msg: "…" }),
  // Library(…), Json(Error("…")), Pasteboard("…").
  std::string debug() const;

 private:
  struct Io {
    std::string text;
    std::string debug;  // empty: the text quoted
  };
  using Payload = std::variant<std::monostate, Io, std::string, tuvel_nuvolk::client::ApiError,
                               tuvel_library::error::Error, tuvel_base::json::Error>;

  Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

}  // namespace tuvel_core::error
