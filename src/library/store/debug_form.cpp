/*
 * Builds a record's debug text by appending to one string: quoted text goes through the same step
 * as ready-made text, which opens the brace before the first field and puts a comma before later
 * ones.
 */
#include "library/store/debug_form.h"

#include "library/store/error.h"

namespace tuvel_library::models {

DebugForm::DebugForm(std::string_view name) : out_(name) {}

DebugForm& DebugForm::field(std::string_view name, std::string_view text) {
  return raw(name, error::debug_quoted(text));
}

DebugForm& DebugForm::raw(std::string_view name, std::string_view shown) {
  out_ += first_ ? " { " : ", ";
  first_ = false;
  out_ += name;
  out_ += ": ";
  out_ += shown;
  last_ = shown;
  return *this;
}

}  // namespace tuvel_library::models
