/*
 * Builds the statement layer's errors and their debug form. The factories are the way in, as the
 * constructor is private; each fills the fields its kind does not use with 0 for the code and -1
 * for the column, so the accessors can be called on any kind.
 */
#include "library/error/sql_error.h"

#include <fmt/format.h>

#include "library/error/error.h"

namespace tuvel_library::store {

SqlError::SqlError(Kind kind, int code, int column, std::string message)
    : kind_(kind), extended_code_(code), column_(column), message_(std::move(message)) {}

// The code is kept whole: 2067 (a failed UNIQUE constraint) gives primary_code() 2067 & 0xff = 19,
// SQLITE_CONSTRAINT.
SqlError SqlError::sqlite(int extended_code, std::string message) {
  return SqlError(Kind::Sqlite, extended_code, -1, std::move(message));
}

SqlError SqlError::build(std::string message) {
  return SqlError(Kind::Build, 0, -1, std::move(message));
}

SqlError SqlError::decode(int column, std::string message) {
  return SqlError(Kind::Decode, 0, column, std::move(message));
}

SqlError SqlError::not_found() { return SqlError(Kind::NotFound, 0, -1, "Record not found"); }

SqlError SqlError::nested_transaction() {
  return SqlError(Kind::NestedTransaction, 0, -1,
                  "Cannot begin a transaction while another one is open");
}

// Messages are quoted and escaped; the two kinds with fixed texts show their bare name.
std::string SqlError::debug() const {
  using error::debug_quoted;
  switch (kind_) {
    case Kind::Sqlite:
      return fmt::format("Sqlite {{ code: {}, message: {} }}", extended_code_,
                         debug_quoted(message_));
    case Kind::Build:
      return fmt::format("Build({})", debug_quoted(message_));
    case Kind::Decode:
      return fmt::format("Decode {{ column: {}, message: {} }}", column_, debug_quoted(message_));
    case Kind::NotFound:
      return "NotFound";
    case Kind::NestedTransaction:
      return "NestedTransaction";
  }
  return "SqlError";
}

}  // namespace tuvel_library::store
