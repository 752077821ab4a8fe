#pragma once

// The core's own error. Each kind has one fixed English text; a lower layer's cause is kept as
// the kind's text.

#include <optional>
#include <string>

#include "library/error/error.h"

namespace tuvel_core::error {

class Error {
 public:
  enum class Kind { Pasteboard, Io, Library };

  static Error pasteboard(std::string text) { return Error(Kind::Pasteboard, std::move(text)); }
  static Error io(std::string cause) { return Error(Kind::Io, std::move(cause)); }
  static Error library(tuvel_library::error::Error cause);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The library error a `Library` error carries; none for the other kinds.
  const std::optional<tuvel_library::error::Error>& library_error() const { return library_; }
  // "pasteboard error: …", "io error: …", "library error: …"
  std::string display() const;
  // The kind's name and its text quoted: Pasteboard("…"), Io("…"); Library(the library
  // error's own debug form).
  std::string debug() const;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::optional<tuvel_library::error::Error> library_;
};

}  // namespace tuvel_core::error
