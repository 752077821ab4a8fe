/*
 * Checks how "auth" messages become AuthEvent values, including the nested grant and account
 * structures. One table pairs methods with valid params, and further reads cover other forms of
 * the same data and the error texts. Expected accounts come from one helper, which has to match
 * the JSON account used in the table.
 */
#include <gtest/gtest.h>

#include "core/rpc/auth_event.h"
#include "group_table.h"

namespace tuvel_core::rpc {
namespace {

using testing::check_fields;
using testing::check_group;
using testing::read_message;
using tuvel_nuvolk::models::Auth;
using tuvel_nuvolk::models::GrantType;

// Must hold the same values as kAccount below, since whole events are compared. Fields not set
// here keep their defaults.
Auth account() {
  Auth auth;
  auth.access_token = "a";
  auth.user_id = 12;
  auth.urlname = "u";
  auth.username = "n";
  return auth;
}

TEST(AuthEvents, Methods) {
  constexpr const char* kAccount =
      R"({"auth": {"access_token": "a", "user_id": "12", "urlname": "u", "username": "n"}})";
  // logout and refresh carry no fields, so their key lists are empty.
  check_group<AuthEvent>("auth", "AuthEvent",
      {
          {"login",
           "Login",
           R"({"grant": {"type": "password", "username": "x", "password": "y"}})",
           {"grant"},
           AuthEvent{AuthEvent::Login{GrantType{GrantType::Password{"x", "y"}}}}},
          {"login_succeed",
           "LoginSucceed",
           kAccount,
           {"auth"},
           AuthEvent{AuthEvent::LoginSucceed{account()}}},
          {"logout", "Logout", "", {}, AuthEvent{AuthEvent::Logout{}}},
          {"sync_auth", "SyncAuth", kAccount, {"auth"}, AuthEvent{AuthEvent::SyncAuth{account()}}},
          {"refresh", "Refresh", "", {}, AuthEvent{AuthEvent::Refresh{}}},
      });
}

TEST(AuthEvents, GrantsAndAccounts) {
  // A grant may also be a list: its first entry is the type, and the others follow in field order.
  auto code = read_message<AuthEvent>("auth", "login", R"({"grant": ["code", "c", "https://r/"]})");
  ASSERT_TRUE(code);
  EXPECT_TRUE(*code ==
              (AuthEvent{AuthEvent::Login{GrantType{GrantType::Code{"c", "https://r/"}}}}));
  auto numeric = read_message<AuthEvent>(
      "auth", "sync_auth",
      R"({"auth": {"access_token": "a", "user_id": 12, "urlname": "u", "username": "n"}})");
  ASSERT_TRUE(numeric);
  // The number 12 for user_id gives the same account as the text "12" in kAccount.
  EXPECT_TRUE(*numeric == (AuthEvent{AuthEvent::SyncAuth{account()}}));
  // The type key chooses the grant, so it is required even when username and password are both
  // present.
  check_fields(
      "auth",
      {
          {"login", R"({"grant": {"username": "x", "password": "y"}})", "missing field `type`"},
          {"login", R"({"grant": {"type": "token"}})",
           "unknown variant `token`, expected `password` or `code`"},
          {"login_succeed", R"({"auth": 5})", "invalid type: integer `5`, expected struct Auth"},
          {"login_succeed", R"({"auth": {"user_id": "1", "urlname": "u", "username": "n"}})",
           "missing field `access_token`"},
      });
}

}  // namespace
}  // namespace tuvel_core::rpc
