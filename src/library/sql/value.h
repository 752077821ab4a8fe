#pragma once

// Value kinds of the statement layer: how a column's values are bound and read.
//
// A C++ type takes part in statements through `SqlValue<T>`:
//
//   template <> struct SqlValue<T> {
//     static constexpr Kind kind = ...;                                // the column kind it fits
//     static Value to_value(const T& v);                               // for binding
//     static std::expected<T, std::string> read(const Cell& cell);     // for row decoding
//   };
//
// Built in: std::int64_t, std::int32_t, std::int16_t, std::string, Blob and std::optional of any of
// them (NULL reads as absent). Stored enumerations use `StatusValue<E, Max>` (numbers 0..Max, bound
// and read as 16-bit integers) and flag sets the helpers `flags_value` / `read_flags` (32-bit); a
// timestamp type binds its text through `Value::text(Kind::Timestamp, ...)` and parses
// `cell.text()`.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tuvel_library::store {

enum class Kind {
  Int64,      // signed 64-bit: ids, remote ids
  Int32,      // signed 32-bit: counts, orders, sizes
  Int16,      // signed 16-bit: the 0/1 switch columns, id-cache key and type
  Text,       // UTF-8 text
  Timestamp,  // UTC date and time as text
  Status,     // small stored enumeration, bound and read as a 16-bit integer
  Flags,      // bit set, bound and read as a 32-bit integer
  Blob,       // bytes
};

std::string_view kind_name(Kind kind);

constexpr bool is_integer_kind(Kind k) {
  return k == Kind::Int64 || k == Kind::Int32 || k == Kind::Int16 || k == Kind::Status ||
         k == Kind::Flags;
}

// Bytes stored as a blob (not text): ids and digests of the hash tree's store.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One bound parameter: its kind and its value (NULL, an integer, or a text: the bytes of a Blob).
struct Value {
  Kind kind = Kind::Int64;
  std::variant<std::monostate, std::int64_t, std::string> data;

  static Value null(Kind kind) { return Value{kind, std::monostate{}}; }
  // An integer narrowed to the width of `kind` (64, 32 or 16 bits; Status 16, Flags 32).
  static Value integer(Kind kind, std::int64_t v);
  static Value text(Kind kind, std::string v) { return Value{kind, std::move(v)}; }

  bool is_null() const { return std::holds_alternative<std::monostate>(data); }
  // "Int16(0)", "Text(\"a\")", "Int64(NULL)".
  std::string debug() const;
  bool operator==(const Value&) const = default;
};

// One column of the current result row.
class Cell {
 public:
  // Reads the column's type once: every reader asks for it, some twice.
  Cell(sqlite3_stmt* stmt, int index)
      : stmt_(stmt), index_(index), null_(sqlite3_column_type(stmt, index) == SQLITE_NULL) {}
  bool is_null() const { return null_; }
  std::int64_t int64() const { return sqlite3_column_int64(stmt_, index_); }
  // The column's bytes; valid until the row moves on.
  std::string_view blob() const {
    const void* p = sqlite3_column_blob(stmt_, index_);
    if (p == nullptr) return {};
    return std::string_view(static_cast<const char*>(p),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index_)));
  }
  // The column as text (numbers as their decimal text); valid until the row moves on.
  std::string_view text() const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index_));
    if (p == nullptr) return {};
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index_)));
  }

 private:
  sqlite3_stmt* stmt_;
  int index_;
  bool null_;
};

inline constexpr std::string_view kUnexpectedNull = "Unexpected null for non-null column";
inline constexpr std::string_view kUnrecognizedEnum = "Unrecognized enum variant";
inline constexpr std::string_view kUnrecognizedFlags = "Unrecognized flags variant";

template <class T>
struct SqlValue;

template <class T>
concept SqlValueType = requires {
  SqlValue<T>::kind;
};

template <>
struct SqlValue<std::int64_t> {
  static constexpr Kind kind = Kind::Int64;
  static Value to_value(std::int64_t v) { return Value::integer(kind, v); }
  static std::expected<std::int64_t, std::string> read(const Cell& cell) {
    if (cell.is_null()) return std::unexpected(std::string(kUnexpectedNull));
    return cell.int64();
  }
};

template <>
struct SqlValue<std::int32_t> {
  static constexpr Kind kind = Kind::Int32;
  static Value to_value(std::int32_t v) { return Value::integer(kind, v); }
  // The low 32 bits of the stored integer.
  static std::expected<std::int32_t, std::string> read(const Cell& cell) {
    if (cell.is_null()) return std::unexpected(std::string(kUnexpectedNull));
    return static_cast<std::int32_t>(cell.int64());
  }
};

template <>
struct SqlValue<std::int16_t> {
  static constexpr Kind kind = Kind::Int16;
  static Value to_value(std::int16_t v) { return Value::integer(kind, v); }
  // The low 16 bits of the stored integer.
  static std::expected<std::int16_t, std::string> read(const Cell& cell) {
    if (cell.is_null()) return std::unexpected(std::string(kUnexpectedNull));
    return static_cast<std::int16_t>(cell.int64());
  }
};

template <>
struct SqlValue<std::string> {
  static constexpr Kind kind = Kind::Text;
  static Value to_value(std::string v) { return Value::text(kind, std::move(v)); }
  static std::expected<std::string, std::string> read(const Cell& cell) {
    if (cell.is_null()) return std::unexpected(std::string(kUnexpectedNull));
    return std::string(cell.text());
  }
};

template <>
struct SqlValue<Blob> {
  static constexpr Kind kind = Kind::Blob;
  static Value to_value(Blob v) { return Value::text(kind, std::move(v.bytes)); }
  static std::expected<Blob, std::string> read(const Cell& cell) {
    if (cell.is_null()) return std::unexpected(std::string(kUnexpectedNull));
    return Blob{std::string(cell.blob())};
  }
};

template <class T>
struct SqlValue<std::optional<T>> {
  static constexpr Kind kind = SqlValue<T>::kind;
  static Value to_value(const std::optional<T>& v) {
    return v ? SqlValue<T>::to_value(*v) : Value::null(kind);
  }
  static std::expected<std::optional<T>, std::string> read(const Cell& cell) {
    if (cell.is_null()) return std::optional<T>();
    auto v = SqlValue<T>::read(cell);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
};

// The 16-bit number of a stored enumeration, or "Unrecognized enum variant" past `max`.
std::expected<std::int16_t, std::string> read_status(const Cell& cell, std::int16_t max);
// The 32-bit flag bits, or "Unrecognized flags variant" when a bit outside `mask` is set.
std::expected<std::uint32_t, std::string> read_flags(const Cell& cell, std::uint32_t mask);
inline Value flags_value(std::uint32_t bits) {
  return Value::integer(Kind::Flags, static_cast<std::int32_t>(bits));
}

// SqlValue for an enumeration stored as its number 0..Max:
//   template <> struct SqlValue<FileLocation> : StatusValue<FileLocation, 2> {};
template <class E, int Max>
struct StatusValue {
  static constexpr Kind kind = Kind::Status;
  static Value to_value(E e) { return Value::integer(kind, static_cast<std::int64_t>(e)); }
  static std::expected<E, std::string> read(const Cell& cell) {
    auto n = read_status(cell, static_cast<std::int16_t>(Max));
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<E>(*n);
  }
};

}  // namespace tuvel_library::store
