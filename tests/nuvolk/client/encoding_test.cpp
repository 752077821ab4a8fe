// Form encoding, path segments, the client signature and the small readers of the client.
#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "nuvolk/client/api_error.h"
#include "nuvolk/client/credentials.h"
#include "nuvolk/client/inner_client.h"
#include "nuvolk/client/query_string.h"
#include "nuvolk/client/token.h"
#include "nuvolk/client/user_info_response.h"

namespace tuvel_nuvolk::client {
namespace {

namespace json = tuvel_base::json;

// These tests call the client's small building blocks directly, with no service and no transport.
// Text is encoded for forms and for paths, credentials are checked and signed, errors are built
// and classified, and parsed JSON is read into tokens and user records. Exact strings are compared
// throughout, because the service or a caller sees them as they are. The form rules come first: of
// the marks tried, "*-._" stay as they are while "~" and "/" are escaped, and an empty name or
// value still keeps its "=".
TEST(QueryString, EncodesBytewise) {
  QueryString q;
  q.push("a b", "x&y=é");
  EXPECT_EQ(q.str(), "a+b=x%26y%3D%C3%A9");
  q.push("tags[0]", "*-._~/");
  EXPECT_EQ(q.str(), "a+b=x%26y%3D%C3%A9&tags%5B0%5D=*-._%7E%2F");
  EXPECT_EQ(urlencode({{"k", ""}, {"", "v"}}), "k=&=v");
  EXPECT_EQ(urlencode({}), "");
}

// Stricter than the form encoding: a space becomes "%20" rather than "+", and even a dot is
// escaped, so a segment of ".." cannot climb the path.
TEST(QueryString, PathSegmentsCannotSplitThePath) {
  EXPECT_EQ(path_segment("anna-b_2"), "anna-b_2");
  EXPECT_EQ(path_segment("a/b?c d.e"), "a%2Fb%3Fc%20d%2Ee");
  EXPECT_EQ(path_segment("ü"), "%C3%BC");
}

// The time is passed in rather than read from the clock, which makes the whole header value
// repeatable.
TEST(Signature, KnownKeySecretAndTime) {
  const ClientCredentials c{"0123456789abcdef0123", "fedcba9876543210fedcba9876543210"};
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(signature(c, 1700000000),
            "Basic MDEyMzQ1Njc4OWFiY2RlZjAxMjM6MTcwMDAwMDAwMDozMzA0YTI4ZTQ3NzU1OGFmMGZhMDZkZDVk"
            "OGU0OTFkMw==");
}

// One fault in each row after the empty one: a key of 19 characters instead of 20, upper-case
// digits, and a "g" at the end of a secret of the right length.
TEST(Signature, CredentialsMustBeLowerHexOfTheirLengths) {
  const ClientCredentials cases[] = {
      {"", ""},
      {"0123456789abcdef012", "fedcba9876543210fedcba9876543210"},
      {"0123456789ABCDEF0123", "fedcba9876543210fedcba9876543210"},
      {"0123456789abcdef0123", "fedcba9876543210fedcba987654321g"},
  };
  for (const ClientCredentials& c : cases) EXPECT_FALSE(c.valid()) << c.key << " " << c.secret;
}

TEST(ApiError, TextsAndNotFound) {
  EXPECT_EQ(ApiError::api(403, "Token expired").text(), "api error: 403, Token expired");
  EXPECT_EQ(ApiError::api(403, "m").debug(), R"(Api { code: 403, msg: "m" })");
  EXPECT_EQ(ApiError::server("x").text(), "server error: x");
  EXPECT_EQ(ApiError::utf8().text(), "invalid UTF-8 data");
  // The prefix appears twice because the transport error's own text already begins with it.
  EXPECT_EQ(ApiError::http(http_client::Error::http("bad")).text(), "http error: http error: bad");
  EXPECT_TRUE(ApiError::api(404, "gone").is_not_found());
  EXPECT_FALSE(ApiError::server("404").is_not_found());
  // A refusal of the token needs both code 403 and the word "Token" with its capital, which may
  // stand anywhere in the message, as in "xTokeny".
  EXPECT_FALSE(ApiError::api(403, "token expired").is_token_refusal());
  EXPECT_TRUE(ApiError::api(403, "xTokeny").is_token_refusal());
  EXPECT_FALSE(ApiError::api(401, "Token expired").is_token_refusal());
}

// Names are matched exactly, so "Invalid_grant" is unknown and gets quoted in the message. An
// absent name and an empty one differ: only the latter adds the colon.
TEST(AuthError, Table) {
  const std::pair<std::optional<std::string>, ApiError> cases[] = {
      {std::nullopt, ApiError::server("Nuvolk API auth error")},
      {"unauthorized_client", ApiError::server("Nuvolk API client ID error")},
      {"invalid_grant", ApiError::invalid_grant()},
      {"invalid_client_time", ApiError::invalid_client_time()},
      {"Invalid_grant", ApiError::server("Nuvolk API auth error: Invalid_grant")},
      {"", ApiError::server("Nuvolk API auth error: ")},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(auth_error(error), expected);
}

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return std::move(*v);
}

// A token can be read from an object, where extra members are ignored, or from an array of exactly
// two elements in the order access, refresh.
TEST(Replies, TokenAndUserInfoForms) {
  auto token = Token::deserialize(parsed(R"({"access_token":"a","refresh_token":"r","n":1})"));
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, (Token{"a", "r"}));
  EXPECT_TRUE(Token::deserialize(parsed(R"(["a","r"])")));
  const std::pair<const char*, const char*> token_failures[] = {
      {R"({"access_token":"a"})", "missing field `refresh_token`"},
      {R"(["a"])", "invalid length 1, expected struct Token with 2 elements"},
      {R"(["a","r","x"])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& [text, error] : token_failures) {
    auto r = Token::deserialize(parsed(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), error);
  }

  auto user = UserInfoResponse::deserialize(
      parsed(R"({"user_id":42,"urlname":"u","username":"n","email":null})"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->user_id, 42);
  EXPECT_FALSE(user->email);
  // A number written as text is refused rather than converted.
  auto text_id =
      UserInfoResponse::deserialize(parsed(R"({"user_id":"42","urlname":"u","username":"n"})"));
  ASSERT_FALSE(text_id);
  EXPECT_EQ(text_id.error().message(), "invalid type: string \"42\", expected i64");
}

}  // namespace
}  // namespace tuvel_nuvolk::client
