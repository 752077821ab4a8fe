#pragma once

// The core's own error. Each kind has one fixed English text; a lower layer's cause is kept as
// the kind's text.

#include <string>

namespace tuvel_core::error {

class Error {
 public:
  enum class Kind { Pasteboard, Io };

  static Error pasteboard(std::string text) { return Error(Kind::Pasteboard, std::move(text)); }
  static Error io(std::string cause) { return Error(Kind::Io, std::move(cause)); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "pasteboard error: …", "io error: …"
  std::string display() const;
  // The kind's name and its text quoted: Pasteboard("…"), Io("…").
  std::string debug() const;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace tuvel_core::error
