#pragma once

// The error of the statement layer: a failed SQLite call (with its extended result code), a
// statement that cannot be built, a row that does not decode, no row where one was required, or a
// transaction begun inside another. `ConnectError` is the same cause met while opening a
// connection, kept apart so that the library error can tell the two situations.

#include <cstdint>
#include <string>

namespace tuvel_library::store {

class SqlError {
 public:
  enum class Kind { Sqlite, Build, Decode, NotFound, NestedTransaction };

  // A failed SQLite call; `extended_code` is SQLite's extended result code.
  static SqlError sqlite(int extended_code, std::string message);
  static SqlError build(std::string message);
  // Column `column` (0-based, in select order) of a row could not be read.
  static SqlError decode(int column, std::string message);
  static SqlError not_found();
  static SqlError nested_transaction();

  Kind kind() const { return kind_; }
  // SQLite's extended result code for `Sqlite`, 0 otherwise.
  int extended_code() const { return extended_code_; }
  // The primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...) for `Sqlite`, 0 otherwise.
  int primary_code() const { return extended_code_ & 0xff; }
  // The decoding column for `Decode`, -1 otherwise.
  int column() const { return column_; }

  // SQLite's message, the build or decoding message, or the fixed text of the other kinds.
  const std::string& text() const { return message_; }
  std::string debug() const;

 private:
  SqlError(Kind kind, int code, int column, std::string message);

  Kind kind_;
  int extended_code_;
  int column_;
  std::string message_;
};

// A failure to open a connection.
struct ConnectError {
  SqlError cause;

  const std::string& text() const { return cause.text(); }
  std::string debug() const { return "ConnectError(" + cause.debug() + ")"; }
};

}  // namespace tuvel_library::store
