// The process's API client from the host list and the account holder: TUVEL_API_HOST points it at
// the fake service, the key and secret come from the environment, and a pair a refresh obtains is
// stored into the account at once.
#include "library/account/api_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/service/fake_service.h"
#include "library/store/library_db.h"
#include "nuvolk/http_client/local_transport.h"

namespace tuvel_library {
namespace {

namespace fake = tuvel_test::service;
using tuvel_nuvolk::client::Token;

class ApiClient : public testing::LibraryDb {
 protected:
  // The hosts and settings are read while the client is built.
  tuvel_nuvolk::client::Client make(const Authenticator& auth, config::Hosts* hosts = nullptr,
                                    bool local = true) {
    ::setenv("TUVEL_API_HOST", service_.host().c_str(), 1);
    ::setenv("TUVEL_CLIENT_KEY", std::string(fake::kClientKey).c_str(), 1);
    ::setenv("TUVEL_CLIENT_SECRET", std::string(fake::kClientSecret).c_str(), 1);
    config::Hosts builtin = config::Hosts::builtin();
    auto client = local ? make_api_client(hosts ? *hosts : builtin, auth, local_.get())
                        : make_api_client(hosts ? *hosts : builtin, auth);
    ::unsetenv("TUVEL_API_HOST");
    ::unsetenv("TUVEL_CLIENT_KEY");
    ::unsetenv("TUVEL_CLIENT_SECRET");
    return client;
  }

  // Signs the fake's account in on the holder of this library.
  Token sign_in() {
    const auto pair = service_.issue_tokens();
    tuvel_nuvolk::models::Auth auth;
    auth.access_token = pair.access_token;
    auth.refresh_token = pair.refresh_token;
    auth.user_id = 42;
    auth.urlname = "anna";
    auth.username = "anna";
    EXPECT_TRUE(Authenticator(db()).save_auth(auth));
    return Token{pair.access_token, pair.refresh_token};
  }

  fake::FakeService service_;
  tuvel_nuvolk::testing::LocalTransport local_;
};

TEST_F(ApiClient, BuiltFromTheHostListTheSettingsAndTheAccount) {
  const auto signed_out = make(Authenticator(db()));
  const Token pair = sign_in();
  const auto client = make(Authenticator(db()));
  config::Hosts hosts = config::Hosts::builtin();
  hosts.api_host = service_.host();
  hosts.api_secure = false;
  const auto plain = make(Authenticator(db()), &hosts, false);

  EXPECT_EQ(client.inner().base_url(), "https://" + service_.host());
  EXPECT_EQ(plain.inner().base_url(), "http://" + service_.host());
  EXPECT_FALSE(signed_out.get_token());
  EXPECT_EQ(client.get_token(), pair);
  auto info = client.get_user_info();
  ASSERT_TRUE(info) << info.error().text();
  // A sign-in proves the key and secret of the environment reached the signature.
  auto auth = signed_out.login(tuvel_nuvolk::models::GrantType{
      tuvel_nuvolk::models::GrantType::Password{"anna", "correct horse"}});
  ASSERT_TRUE(auth) << auth.error().text();
  EXPECT_EQ(auth->user_id, 42);
}

// The refresh spends the stored refresh token: the new pair is in the table before the call
// returns, so a process that ends without its shutdown leaves a pair the service accepts.
TEST_F(ApiClient, ARefreshedPairIsStoredAtOnce) {
  const Token first = sign_in();
  const auto client = make(Authenticator(db()));
  service_.expire_access_tokens();
  ASSERT_TRUE(client.get_user_info());
  ASSERT_EQ(service_.refreshes(), 1u);
  const std::optional<Token> refreshed = client.get_token();
  ASSERT_TRUE(refreshed);
  EXPECT_NE(*refreshed, first);
  const Authenticator stored(db());
  EXPECT_EQ(stored.get_token(), refreshed);
  EXPECT_EQ(stored.get_credential()->user_id, 42);

  // A process started on the stored account refreshes with its live refresh token.
  service_.expire_access_tokens();
  const auto restarted = make(Authenticator(db()));
  auto info = restarted.get_user_info();
  EXPECT_TRUE(info) << info.error().text();
  EXPECT_EQ(service_.refreshes(), 2u);
  EXPECT_EQ(Authenticator(db()).get_token(), restarted.get_token());
}

TEST_F(ApiClient, ARefreshAfterTheSignOutStoresNothing) {
  sign_in();
  const Authenticator holder(db());
  const auto client = make(holder);
  ASSERT_TRUE(holder.delete_auth());
  service_.expire_access_tokens();
  ASSERT_TRUE(client.get_user_info());
  EXPECT_EQ(service_.refreshes(), 1u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM kvs WHERE k = 'auth'"), "0");
  EXPECT_EQ(holder.get_credential(), std::nullopt);
}

}  // namespace
}  // namespace tuvel_library
