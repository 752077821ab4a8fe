#pragma once

#include "base/text/debug_quoted.h"

// The one error type of the library namespace. Each kind has one fixed English text; a kind that
// wraps a lower layer's error keeps that error whole inside (`cause<T>()` gives it back) and shows
// the lower error's own text after its prefix.
//
// Lower errors convert implicitly: a module whose error type belongs to a kind declares
//
//   template <> struct tuvel_library::error::KindOf<MyError>
//       : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::Http> {};
//
// and gives its type `std::string text() const` and `std::string debug() const` members (or
// specialises `CauseFormat<MyError>`). The kinds that carry a text, ids or nothing are built with
// the named factories below.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "library/error/sql_error.h"

namespace tuvel_library::error {

enum class Kind {
  Locked,
  SystemTimeError,
  IoError,
  InvalidGrant,
  Database,
  DatabaseConnect,
  Json,
  Image,
  WebP,
  Indexing,
  QueryParser,
  Sqlite,
  NuvolkApi,
  Http,
  Sync,
  InvalidColor,
  Url,
  InvalidUrl,
  UnknownHost,
  WebSocket,
  Recv,
  Send,
  Rpc,
  Tract,
  PinDuplicated,
  UnknownError,
};

std::string_view kind_name(Kind kind);

// The system clock lies before the Unix epoch, by `behind`.
struct ClockError {
  std::chrono::nanoseconds behind;

  std::string text() const;
  std::string debug() const;
};

// A text in double quotes with quotes, backslashes and control characters escaped, the way the
// debug forms show texts.
inline std::string debug_quoted(std::string_view text) { return tuvel_base::debug_quoted(text); }

// Which kind a lower error type converts into. Specialised per lower type.
template <class T>
struct KindOf;

template <>
struct KindOf<store::SqlError> : std::integral_constant<Kind, Kind::Database> {};
template <>
struct KindOf<store::ConnectError> : std::integral_constant<Kind, Kind::DatabaseConnect> {};
template <>
struct KindOf<std::error_code> : std::integral_constant<Kind, Kind::IoError> {};
template <>
struct KindOf<ClockError> : std::integral_constant<Kind, Kind::SystemTimeError> {};

// How a lower error shows itself: by default through its `text()` and `debug()` members.
template <class T>
struct CauseFormat {
  static std::string text(const T& e) { return std::string(e.text()); }
  static std::string debug(const T& e) { return e.debug(); }
};

template <>
struct CauseFormat<std::error_code> {
  static std::string text(const std::error_code& e);
  static std::string debug(const std::error_code& e);
};

class Error {
 public:
  // Wraps a lower error into its kind.
  template <class T, class U = std::remove_cvref_t<T>, Kind K = KindOf<U>::value>
  Error(T&& lower)  // NOLINT: implicit on purpose, one conversion step per layer
      : kind_(K), cause_(std::make_shared<Model<U>>(std::forward<T>(lower))) {}

  static Error locked() { return Error(Kind::Locked); }
  static Error invalid_grant() { return Error(Kind::InvalidGrant); }
  static Error invalid_color() { return Error(Kind::InvalidColor); }
  static Error webp(std::string text) { return with_text(Kind::WebP, std::move(text)); }
  static Error indexing(std::string text) { return with_text(Kind::Indexing, std::move(text)); }
  static Error sync(std::string text) { return with_text(Kind::Sync, std::move(text)); }
  static Error invalid_url(std::string url) { return with_text(Kind::InvalidUrl, std::move(url)); }
  static Error unknown_host(std::string host) {
    return with_text(Kind::UnknownHost, std::move(host));
  }
  static Error send(std::string text) { return with_text(Kind::Send, std::move(text)); }
  static Error tract(std::string text) { return with_text(Kind::Tract, std::move(text)); }
  static Error unknown(std::string text) { return with_text(Kind::UnknownError, std::move(text)); }
  static Error pin_duplicated(std::vector<std::int64_t> ids);

  Kind kind() const { return kind_; }
  std::string text() const;
  std::string debug() const;
  static constexpr std::string_view type_name() { return "tuvel_library::error::Error"; }

  // The wrapped lower error when it is a `T`, else null.
  template <class T>
  const T* cause() const {
    if (!cause_ || cause_->type() != typeid(T)) return nullptr;
    return static_cast<const T*>(cause_->get());
  }
  // The carried text of WebP, Indexing, Sync, InvalidUrl, UnknownHost, Send, Tract and
  // UnknownError.
  const std::string* message() const { return cause<std::string>(); }
  const std::vector<std::int64_t>* pin_ids() const { return cause<std::vector<std::int64_t>>(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::string text() const = 0;
    virtual std::string debug() const = 0;
    virtual const std::type_info& type() const = 0;
    virtual const void* get() const = 0;
  };
  template <class U>
  struct Model final : Concept {
    template <class A>
    explicit Model(A&& a) : value(std::forward<A>(a)) {}
    std::string text() const override { return CauseFormat<U>::text(value); }
    std::string debug() const override { return CauseFormat<U>::debug(value); }
    const std::type_info& type() const override { return typeid(U); }
    const void* get() const override { return &value; }
    U value;
  };

  explicit Error(Kind kind) : kind_(kind) {}
  static Error with_text(Kind kind, std::string text);

  Kind kind_;
  std::shared_ptr<const Concept> cause_;  // shared: an error is cheap to copy
};

template <>
struct CauseFormat<std::string> {
  static std::string text(const std::string& s) { return s; }
  static std::string debug(const std::string& s) { return debug_quoted(s); }
};

template <>
struct CauseFormat<std::vector<std::int64_t>> {
  static std::string text(const std::vector<std::int64_t>& ids);
  static std::string debug(const std::vector<std::int64_t>& ids) { return text(ids); }
};

}  // namespace tuvel_library::error
