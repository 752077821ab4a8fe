// The process's API client from the host list: TUVEL_API_HOST points it at the fake service, the
// key and secret come from the environment.
#include "library/account/api_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/service/fake_service.h"
#include "nuvolk/http_client/local_transport.h"

namespace tuvel_library {
namespace {

namespace fake = tuvel_test::service;

TEST(ApiClient, BuiltFromTheHostListAndTheSettings) {
  fake::FakeService service;
  tuvel_nuvolk::testing::LocalTransport local;
  ::setenv("TUVEL_API_HOST", service.host().c_str(), 1);
  ::setenv("TUVEL_CLIENT_KEY", std::string(fake::kClientKey).c_str(), 1);
  ::setenv("TUVEL_CLIENT_SECRET", std::string(fake::kClientSecret).c_str(), 1);
  config::Hosts hosts = config::Hosts::builtin();
  const auto pair = service.issue_tokens();
  const auto client = make_api_client(hosts, tuvel_nuvolk::client::Token{pair.access_token,
                                                                         pair.refresh_token},
                                      local.get());
  const auto signed_out = make_api_client(hosts, std::nullopt, local.get());
  hosts.api_secure = false;
  const auto plain = make_api_client(hosts, std::nullopt);
  ::unsetenv("TUVEL_API_HOST");
  ::unsetenv("TUVEL_CLIENT_KEY");
  ::unsetenv("TUVEL_CLIENT_SECRET");

  EXPECT_EQ(client.inner().base_url(), "https://" + service.host());
  EXPECT_EQ(plain.inner().base_url(), "http://" + service.host());
  EXPECT_FALSE(signed_out.get_token());
  auto info = client.get_user_info();
  ASSERT_TRUE(info) << info.error().text();
  // A sign-in proves the key and secret of the environment reached the signature.
  auto auth = signed_out.login(tuvel_nuvolk::models::GrantType{
      tuvel_nuvolk::models::GrantType::Password{"anna", "correct horse"}});
  ASSERT_TRUE(auth) << auth.error().text();
  EXPECT_EQ(auth->user_id, 42);
}

}  // namespace
}  // namespace tuvel_library
