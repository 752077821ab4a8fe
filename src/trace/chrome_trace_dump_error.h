#pragma once

#include <string>
#include <system_error>

namespace tuvel_core::trace::chrome_trace_dump {

// Why a trace file could not be written or read.
class Error {
 public:
  enum class Kind { Io, Json, DecodingFormat };

  static Error io(std::error_code cause);
  // The JSON writer failed; a failed write of its output arrives as this kind, wrapping the
  // system's error.
  static Error json(std::error_code io_cause);
  static Error decoding_format(std::string text);

  Kind kind() const { return kind_; }
  // "Io(Os { .. })", "Json(Io(Os { .. }))" or "DecodingFormat(\"..\")".
  std::string debug() const;

 private:
  Error(Kind kind, std::error_code io, std::string text)
      : kind_(kind), io_(io), text_(std::move(text)) {}

  Kind kind_;
  std::error_code io_;
  std::string text_;
};

}  // namespace tuvel_core::trace::chrome_trace_dump
