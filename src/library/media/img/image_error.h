#pragma once

// The failure of the image codecs, carried by the library error's `Image` kind ("Image error: "
// followed by `text()`).

#include <optional>
#include <string>
#include <type_traits>

#include "library/error/error.h"
#include "library/media/img/format.h"

namespace tuvel_library::img {

class ImageError {
 public:
  enum class Kind {
    Unsupported,  // a format that cannot be told or read
    Decoding,     // damaged, cut short or mislabelled data
    Encoding,
    Limits,       // a picture too large to decode, or larger than its data can hold
    Io,           // the file could not be read
  };

  static ImageError unsupported(std::string what) {
    return ImageError(Kind::Unsupported, std::nullopt, std::move(what));
  }
  static ImageError decoding(ImgFormat format, std::string message) {
    return ImageError(Kind::Decoding, format, std::move(message));
  }
  static ImageError encoding(ImgFormat format, std::string message) {
    return ImageError(Kind::Encoding, format, std::move(message));
  }
  static ImageError limits(std::string message) {
    return ImageError(Kind::Limits, std::nullopt, std::move(message));
  }
  static ImageError io(std::string message) {
    return ImageError(Kind::Io, std::nullopt, std::move(message));
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string text() const;
  std::string debug() const;

 private:
  ImageError(Kind kind, std::optional<ImgFormat> format, std::string message)
      : kind_(kind), format_(format), message_(std::move(message)) {}

  Kind kind_;
  std::optional<ImgFormat> format_;
  std::string message_;
};

}  // namespace tuvel_library::img

template <>
struct tuvel_library::error::KindOf<tuvel_library::img::ImageError>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::Image> {};
