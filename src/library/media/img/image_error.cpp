/*
 * Turns a stored failure into the message for users and a quoted form for debugging. `debug` wraps
 * the result of `text`, so both share the same wording. An `Io` message passes through as it is.
 */
#include "library/media/img/image_error.h"

#include <fmt/format.h>

namespace tuvel_library::img {

std::string ImageError::text() const {
  const std::string_view name = format_ ? format_name(*format_) : std::string_view("image");
  switch (kind_) {
    case Kind::Unsupported:
      return fmt::format("The image format {} is not supported", error::debug_quoted(message_));
    case Kind::Decoding:
      return fmt::format("Format error decoding {}: {}", name, message_);
    case Kind::Encoding:
      return fmt::format("Format error encoding {}: {}", name, message_);
    case Kind::Limits:
      return fmt::format("The image is too large: {}", message_);
    case Kind::Io:
      return message_;
  }
  return message_;
}

std::string ImageError::debug() const {
  // Indexed by the value of `Kind`, so the names must stay in the order of that enum.
  static constexpr std::string_view kNames[] = {"Unsupported", "Decoding", "Encoding", "Limits",
                                                "IoError"};
  return fmt::format("{}({})", kNames[static_cast<int>(kind_)], error::debug_quoted(text()));
}

}  // namespace tuvel_library::img
