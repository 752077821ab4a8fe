#include "core/error.h"

#include "base/text/debug_quoted.h"

namespace tuvel_core::error {

Error Error::library(tuvel_library::error::Error cause) {
  Error out(Kind::Library, cause.text());
  out.library_ = std::move(cause);
  return out;
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::Pasteboard:
      return "pasteboard error: " + text_;
    case Kind::Io:
      return "io error: " + text_;
    case Kind::Library:
      return "library error: " + text_;
  }
  return {};
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::Pasteboard:
      return "Pasteboard(" + tuvel_base::debug_quoted(text_) + ")";
    case Kind::Io:
      return "Io(" + tuvel_base::debug_quoted(text_) + ")";
    case Kind::Library:
      return "Library(" + library_->debug() + ")";
  }
  return {};
}

}  // namespace tuvel_core::error
