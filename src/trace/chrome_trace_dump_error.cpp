/*
 * Makes errors through one factory per kind and renders them by switching on that kind, which
 * decides whether the error code or the text carries the cause.
 */
#include "trace/chrome_trace_dump_error.h"

#include "trace/debug_text.h"

namespace tuvel_core::trace::chrome_trace_dump {

Error Error::io(std::error_code cause) { return Error(Kind::Io, cause, {}); }

Error Error::json(std::error_code io_cause) { return Error(Kind::Json, io_cause, {}); }

Error Error::decoding_format(std::string text) {
  return Error(Kind::DecodingFormat, {}, std::move(text));
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::Io:
      return "Io(" + os_error_debug(io_) + ")";
    case Kind::Json:
      return "Json(Io(" + os_error_debug(io_) + "))";
    case Kind::DecodingFormat:
      return "DecodingFormat(" + debug_quoted(text_) + ")";
  }
  // Reached only by a value outside the enumeration, since the cases cover every kind.
  return {};
}

}  // namespace tuvel_core::trace::chrome_trace_dump
