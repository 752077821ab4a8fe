/*
 * Appends fields to one growing text; the first opens the brace, later ones follow a comma.
 */
#include "base/text/debug_form.h"

namespace tuvel_base {

DebugForm::DebugForm(std::string_view name) : out_(name) {}

DebugForm& DebugForm::raw(std::string_view name, std::string_view shown) {
  out_ += first_ ? " { " : ", ";
  first_ = false;
  out_ += name;
  out_ += ": ";
  out_ += shown;
  return *this;
}

}  // namespace tuvel_base
