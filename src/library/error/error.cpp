/*
 * Turns library errors into two forms: the text shown to people and a debug form for diagnosis.
 * Error::text() picks a sentence by kind and, for the kinds that show one, appends the wrapped
 * cause's text or debug form. Error::debug() writes the kind's name with the cause in parentheses.
 * Both reach the cause through its Model, which calls the CauseFormat specialisation for the
 * stored type.
 */
#include "library/error/error.h"

#include <fmt/format.h>

#include <array>

namespace tuvel_library::error {

namespace {

// Indexed by the numeric value of Kind, so the names must keep the order of the enum:
// Kind::IoError is 2 and finds "IoError". A kind inserted in the middle of the enum alone would
// shift the names after it.
constexpr std::array<std::string_view, 26> kKindNames = {
    "Locked",        "SystemTimeError",
    "IoError",       "InvalidGrant",
    "Database",      "DatabaseConnect",
    "Json",          "Image",
    "WebP",          "Indexing",
    "QueryParser",   "Sqlite",
    "NuvolkApi",     "Http",
    "Sync",          "InvalidColor",
    "Url",           "InvalidUrl",
    "UnknownHost",   "WebSocket",
    "Recv",          "Send",
    "Rpc",           "Tract",
    "PinDuplicated", "UnknownError",
};

}  // namespace

std::string_view kind_name(Kind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : std::string_view("UnknownError");
}

std::string ClockError::text() const { return "the system clock lies before the Unix epoch"; }

std::string ClockError::debug() const {
  return fmt::format("ClockError {{ behind: {}ns }}", behind.count());
}


// Error::text() leaves this out for an IoError and says just "IO Error"; the code and message show
// in Error::debug().
std::string CauseFormat<std::error_code>::text(const std::error_code& e) {
  return fmt::format("{} (os error {})", e.message(), e.value());
}

std::string CauseFormat<std::error_code>::debug(const std::error_code& e) {
  return fmt::format("Os {{ code: {}, category: {}, message: {} }}", e.value(),
                     debug_quoted(e.category().name()), debug_quoted(e.message()));
}

// The ids 3 and 7 give "[3, 7]", an empty list "[]".
std::string CauseFormat<std::vector<std::int64_t>>::text(const std::vector<std::int64_t>& ids) {
  return fmt::format("[{}]", fmt::join(ids, ", "));
}

// The cause is stored as std::string exactly, since message() compares the stored type and would
// return null for another one.
Error Error::with_text(Kind kind, std::string text) {
  Error e(kind);
  e.cause_ = std::make_shared<Model<std::string>>(std::move(text));
  return e;
}

Error Error::pin_duplicated(std::vector<std::int64_t> ids) {
  Error e(Kind::PinDuplicated);
  e.cause_ = std::make_shared<Model<std::vector<std::int64_t>>>(std::move(ids));
  return e;
}

// A null cause adds nothing after the prefix. The kinds that use cause_debug() show a carried text
// quoted and escaped: unknown("x") reads Unknown situation: "x".
std::string Error::text() const {
  const auto cause_text = [this] { return cause_ ? cause_->text() : std::string(); };
  const auto cause_debug = [this] { return cause_ ? cause_->debug() : std::string(); };
  switch (kind_) {
    case Kind::Locked:
      return "Failed to get the lock";
    case Kind::SystemTimeError:
      return "System Time Error";
    case Kind::IoError:
      return "IO Error";
    case Kind::InvalidGrant:
      return "Invalid Grant";
    case Kind::Database:
      return "Database error: " + cause_text();
    case Kind::DatabaseConnect:
      return "Database connection error: " + cause_text();
    case Kind::Json:
      return "Json error: " + cause_text();
    case Kind::Image:
      return "Image error: " + cause_text();
    case Kind::WebP:
      return "WebP error: " + cause_text();
    case Kind::Indexing:
      return "Indexing error: " + cause_text();
    case Kind::QueryParser:
      return "Query parser error";
    case Kind::Sqlite:
      return "Sqlite error: " + cause_text();
    case Kind::NuvolkApi:
      return "Nuvolk API error: " + cause_text();
    case Kind::Http:
      return "Http error: " + cause_text();
    case Kind::Sync:
      return "Sync error: " + cause_text();
    case Kind::InvalidColor:
      return "Invalid color";
    case Kind::Url:
      return "Url error: " + cause_text();
    // Same prefix as Url, but the carried text is the address itself rather than the parser's
    // reason.
    case Kind::InvalidUrl:
      return "Url error: " + cause_text();
    case Kind::UnknownHost:
      return "Unknown host: " + cause_text();
    case Kind::WebSocket:
      return "WebSocket error: " + cause_text();
    // The only receive error there is: the sending side has gone.
    case Kind::Recv:
      return "channel RecvError error: receiving on a closed channel";
    case Kind::Send:
      return "channel SendError error: " + cause_text();
    case Kind::Rpc:
      return "Rpc error: " + cause_debug();
    case Kind::Tract:
      return "Tract error: " + cause_debug();
    case Kind::PinDuplicated:
      return "Pin duplicated: " + cause_debug();
    case Kind::UnknownError:
      return "Unknown situation: " + cause_debug();
  }
  // Reached just for a value outside the enum; kind_name() then answers "UnknownError".
  return std::string(kind_name(kind_));
}

// Causes nest: a wrapped SqlError::not_found() gives "Database(NotFound)", while locked() carries
// no cause and gives plain "Locked".
std::string Error::debug() const {
  std::string out(kind_name(kind_));
  if (cause_) {
    out += '(';
    out += cause_->debug();
    out += ')';
  }
  return out;
}

}  // namespace tuvel_library::error
