/*
 * Checks how each lower error turns into the core's `Error` and how it then reads. One table pairs
 * an error with its kind, its display text and its debug text, and a single loop compares them row
 * by row. The checks after the loop take the wrapped error back out through the typed accessors.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/json/parse.h"
#include "library/error/json_error.h"

namespace tuvel_core::error {
namespace {

using tuvel_nuvolk::client::ApiError;

tuvel_base::json::Error reading_error() {
  // The text breaks off after the colon, so the parser finds no value for "a" and must fail.
  auto value = tuvel_base::json::parse("{\"a\":");
  EXPECT_FALSE(value.has_value());
  return value.error();
}

// Every kind in its order, with the lower errors converted as an operation passes them on.
TEST(CoreError, KindsTextsAndDiagnosticForms) {
  // Kept in locals because the expected texts below are built from these same objects, not from
  // copied wording.
  const tuvel_base::json::Error json = reading_error();
  const tuvel_library::error::Error library = tuvel_library::error::Error::sync("no root");
  struct Case {
    Error error;
    Error::Kind kind;
    std::string display;
    std::string debug;
  };
  // Rows without a factory call rely on implicit conversion to `Error`; making those constructors
  // explicit would stop this table compiling.
  const Case cases[] = {
      {std::error_code(ENOENT, std::system_category()), Error::Kind::Io,
       "io error: No such file or directory (os error 2)",
       R"(Io(Os { code: 2, category: "system", message: "No such file or directory" }))"},
      {Error::io("stream did not contain valid UTF-8"), Error::Kind::Io,
       "io error: stream did not contain valid UTF-8",
       R"(Io("stream did not contain valid UTF-8"))"},
      {Error::invalid_grant(), Error::Kind::InvalidGrant, "invalid grant", "InvalidGrant"},
      {ApiError::api(403, "Token expired"), Error::Kind::NuvolkApi,
       "server error: api error: 403, Token expired",
       R"(NuvolkApi(Api { code: 403, msg: "Token expired" }))"},
      {ApiError::invalid_grant(), Error::Kind::NuvolkApi, "server error: invalid grant",
       "NuvolkApi(InvalidGrant)"},
      {library, Error::Kind::Library, "library error: " + library.text(),
       "Library(" + library.debug() + ")"},
      {json, Error::Kind::Json, "json error: " + json.message(),
       "Json(" + tuvel_library::error::CauseFormat<tuvel_base::json::Error>::debug(json) + ")"},
      {Error::pasteboard("x \"y\""), Error::Kind::Pasteboard, "pasteboard error: x \"y\"",
       R"(Pasteboard("x \"y\""))"},
  };
  int order = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.debug;
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Equal is allowed because Io and NuvolkApi have two rows each; a row placed after a later
    // kind fails.
    EXPECT_GE(static_cast<int>(c.kind), order) << "the kinds stand in their order: " << c.debug;
    order = static_cast<int>(c.kind);
  }
  EXPECT_EQ(order, static_cast<int>(Error::Kind::Pasteboard));
  EXPECT_EQ(Error(ApiError::utf8()).api_error()->kind(), ApiError::Kind::Utf8);
  EXPECT_EQ(*Error(json).json_error(), json);
  EXPECT_EQ(Error(library).library_error()->text(), library.text());
  // The core's own invalid grant wraps nothing, unlike `ApiError::invalid_grant()`, which becomes
  // NuvolkApi.
  EXPECT_EQ(Error::invalid_grant().api_error(), nullptr);
}

}  // namespace
}  // namespace tuvel_core::error
