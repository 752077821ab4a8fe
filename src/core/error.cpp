/*
 * Pairs a kind with a variant payload and renders it in three ways: text gives the bare cause,
 * display puts a fixed prefix before it, and debug wraps a diagnostic form in the kind's name. The
 * constructors and factories set kind and payload together, and the switches rely on that match
 * when they read the payload without checking it.
 */
#include "core/error.h"

#include "base/text/debug_quoted.h"
#include "library/error/json_error.h"

namespace tuvel_core::error {

namespace {

using IoFormat = tuvel_library::error::CauseFormat<std::error_code>;
using JsonError = tuvel_base::json::Error;
using JsonFormat = tuvel_library::error::CauseFormat<JsonError>;

}  // namespace

// Both strings are made at once and the code itself is not kept, so it cannot be recovered from
// the Error later.
Error::Error(const std::error_code& io)
    : Error(Kind::Io, Io{IoFormat::text(io), IoFormat::debug(io)}) {}

Error::Error(tuvel_nuvolk::client::ApiError cause) : Error(Kind::NuvolkApi, std::move(cause)) {}

Error::Error(tuvel_library::error::Error cause) : Error(Kind::Library, std::move(cause)) {}

Error::Error(JsonError cause) : Error(Kind::Json, std::move(cause)) {}

// Asks the payload rather than kind_, so it gives null for every other alternative.
const tuvel_library::error::Error* Error::library_error() const {
  return std::get_if<tuvel_library::error::Error>(&payload_);
}

const tuvel_nuvolk::client::ApiError* Error::api_error() const {
  return std::get_if<tuvel_nuvolk::client::ApiError>(&payload_);
}

const JsonError* Error::json_error() const { return std::get_if<JsonError>(&payload_); }

std::string Error::text() const {
  switch (kind_) {
    case Kind::Io:
      return std::get<Io>(payload_).text;
    case Kind::InvalidGrant:
      return {};
    case Kind::NuvolkApi:
      // Kind::NuvolkApi implies an ApiError payload, so the pointer is not null here; a new
      // constructor must keep that pairing.
      return api_error()->text();
    case Kind::Library:
      return library_error()->text();
    case Kind::Json:
      return json_error()->message();
    case Kind::Pasteboard:
      return std::get<std::string>(payload_);
  }
  // The switch has no default, which lets a compiler that checks enum switches point out a kind
  // without a case.
  return {};
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::Io:
      return "io error: " + text();
    case Kind::InvalidGrant:
      return "invalid grant";
    case Kind::NuvolkApi:
      return "server error: " + text();
    case Kind::Library:
      return "library error: " + text();
    case Kind::Json:
      return "json error: " + text();
    case Kind::Pasteboard:
      return "pasteboard error: " + text();
  }
  return {};
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::Io: {
      const Io& io = std::get<Io>(payload_);
      // Error::io leaves debug empty, so its text is quoted here, as in Io("bad output").
      return "Io(" + (io.debug.empty() ? tuvel_base::debug_quoted(io.text) : io.debug) + ")";
    }
    case Kind::InvalidGrant:
      return "InvalidGrant";
    case Kind::NuvolkApi:
      return "NuvolkApi(" + api_error()->debug() + ")";
    case Kind::Library:
      return "Library(" + library_error()->debug() + ")";
    case Kind::Json:
      // The JSON error gets its diagnostic form from JsonFormat, not from a member of its own as
      // the two cases above do.
      return "Json(" + JsonFormat::debug(*json_error()) + ")";
    case Kind::Pasteboard:
      return "Pasteboard(" + tuvel_base::debug_quoted(text()) + ")";
  }
  return {};
}

}  // namespace tuvel_core::error
