#pragma once

#include <string>
#include <string_view>

namespace tuvel_base {

enum class QuoteStyle {
  // Debug forms in log records (paths, error causes): double quote and backslash escaped; tab,
  // line feed, carriage return and NUL as \t \n \r \0; other control characters as \u{..}.
  Debug,
  // Values named in reading errors: as Debug, and the single quote escaped too, NUL as \u{0}.
  ErrorText,
};

// `text` between double quotes with the escapes of `style`; a byte that is not part of valid
// UTF-8 is written as \xNN.
std::string debug_quoted(std::string_view text, QuoteStyle style = QuoteStyle::Debug);

}  // namespace tuvel_base
