/*
 * Errors from several layers are turned into one Error value, and the tests compare its user text,
 * its debug form and the cause it keeps. The two fake errors get in through KindOf
 * specializations, which name the kind and so decide the words put around the lower error's own
 * text. A table covers the wording, a second test the typed access to the cause, and the last one
 * the escaping done by debug_quoted.
 */
#include "library/error/error.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "library/error/sql_error.h"

namespace {

// A lower error of another layer, converted the way such layers declare it.
struct FakeApiError {
  std::string text() const { return "invalid grant"; }
  std::string debug() const { return "InvalidGrant"; }
};
// Its two forms differ in wording on purpose of the table below: an Rpc error prints debug() even
// in its user text, while a NuvolkApi error prints text() there.
struct FakeRpcError {
  std::string text() const { return "peer disconnected"; }
  std::string debug() const { return "PeerDisconnect"; }
};

}  // namespace

// The specialization has to stand before the first conversion of FakeApiError to Error, since a
// template may not be specialized after it has been used implicitly.
template <>
struct tuvel_library::error::KindOf<FakeApiError>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::NuvolkApi> {};
template <>
struct tuvel_library::error::KindOf<FakeRpcError>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::Rpc> {};

namespace tuvel_library::error {
namespace {

TEST(Error, TextsAndDebugForms) {
  struct Case {
    Error error;
    std::string text;
    std::string debug;
  };
  // An empty debug string means that the debug form isn't compared for that case. Durations are
  // printed in nanoseconds, so 3 seconds become 3000000000ns.
  const std::vector<Case> cases = {
      {Error::locked(), "Failed to get the lock", "Locked"},
      {Error(ClockError{std::chrono::seconds(3)}), "System Time Error",
       "SystemTimeError(ClockError { behind: 3000000000ns })"},
      {Error(std::make_error_code(std::errc::no_such_file_or_directory)), "IO Error", ""},
      {Error::invalid_grant(), "Invalid Grant", "InvalidGrant"},
      {Error(store::SqlError::sqlite(2067, "UNIQUE constraint failed: boards.remote_id")),
       "Database error: UNIQUE constraint failed: boards.remote_id",
       "Database(Sqlite { code: 2067, message: \"UNIQUE constraint failed: boards.remote_id\" })"},
      {Error(store::ConnectError{store::SqlError::sqlite(14, "unable to open database file")}),
       "Database connection error: unable to open database file", ""},
      {Error::webp("bad"), "WebP error: bad", "WebP(\"bad\")"},
      {Error::sync("no token"), "Sync error: no token", "Sync(\"no token\")"},
      {Error::invalid_color(), "Invalid color", "InvalidColor"},
      {Error::invalid_url("http://x y"), "Url error: http://x y", "InvalidUrl(\"http://x y\")"},
      {Error::unknown_host("h"), "Unknown host: h", "UnknownHost(\"h\")"},
      {Error::send("gone"), "channel SendError error: gone", "Send(\"gone\")"},
      {Error::tract("say \"hi\"\n"), "Tract error: \"say \\\"hi\\\"\\n\"",
       "Tract(\"say \\\"hi\\\"\\n\")"},
      {Error::pin_duplicated({1, 2}), "Pin duplicated: [1, 2]", "PinDuplicated([1, 2])"},
      {Error::pin_duplicated({}), "Pin duplicated: []", "PinDuplicated([])"},
      {Error::unknown("a\\b"), "Unknown situation: \"a\\\\b\"", "UnknownError(\"a\\\\b\")"},
      {Error(FakeApiError{}), "Nuvolk API error: invalid grant", "NuvolkApi(InvalidGrant)"},
      {Error(FakeRpcError{}), "Rpc error: PeerDisconnect", "Rpc(PeerDisconnect)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.text(), c.text);
    if (!c.debug.empty()) {
      EXPECT_EQ(c.error.debug(), c.debug);
    }
  }
}

TEST(Error, KeepsTheLowerErrorWhole) {
  const Error e(store::SqlError::sqlite(2067, "UNIQUE constraint failed: pins.remote_id"));
  EXPECT_EQ(e.kind(), Kind::Database);
  // Asserted, not just expected, because the next line dereferences the pointer; cause gives null
  // when asked for a type other than the stored one.
  ASSERT_NE(e.cause<store::SqlError>(), nullptr);
  EXPECT_EQ(e.cause<store::SqlError>()->extended_code(), 2067);
  EXPECT_EQ(e.cause<std::error_code>(), nullptr);

  const Error io(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.kind(), Kind::IoError);
  EXPECT_EQ(*io.cause<std::error_code>(), std::errc::permission_denied);
  // Just the start is compared, as the system's code and message after it depend on the platform.
  EXPECT_TRUE(io.debug().starts_with("IoError(Os { code: "));

  const Error dup = Error::pin_duplicated({7});
  EXPECT_EQ(*dup.pin_ids(), std::vector<std::int64_t>{7});
  EXPECT_EQ(*Error::sync("x").message(), "x");
  EXPECT_EQ(Error::type_name(), "tuvel_library::error::Error");
}

TEST(Error, QuotesControlCharacters) {
  // The length 6 is needed: without it the string would end before the zero byte, and the \0
  // escape would go untested.
  EXPECT_EQ(debug_quoted(std::string("a\tb\r\x01\0", 6)), "\"a\\tb\\r\\u{1}\\0\"");
  EXPECT_EQ(debug_quoted("看板"), "\"看板\"");
}

}  // namespace
}  // namespace tuvel_library::error
