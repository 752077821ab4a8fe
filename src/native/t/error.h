#pragma once

#include <string>

namespace tuvel_native::t::error {

// The program's one error: a clipboard operation failed.
class Error {
 public:
  enum class Kind { Pasteboard };

  static Error pasteboard(std::string message) { return Error(std::move(message)); }
  // "Clipboard error: " and the text of the system error `os_code`.
  static Error clipboard(int os_code);

  Kind kind() const { return Kind::Pasteboard; }
  const std::string& message() const { return message_; }
  // "pasteboard error: " and the message.
  std::string display() const;
  // Pasteboard("<message, escaped>"): the form the failure report ends with.
  std::string debug() const;

 private:
  explicit Error(std::string message) : message_(std::move(message)) {}
  std::string message_;
};

}  // namespace tuvel_native::t::error
