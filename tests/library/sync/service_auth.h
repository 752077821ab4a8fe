#pragma once

// The account record a library stores when it is signed in to the fake service: a fresh token
// pair of the fake's and its account's names.

#include "fakes/service/fake_service.h"
#include "nuvolk/models/auth.h"

namespace tuvel_library::testing {

inline tuvel_nuvolk::models::Auth signed_in_auth(tuvel_test::service::FakeService& service) {
  const tuvel_test::service::TokenPair pair = service.issue_tokens();
  tuvel_nuvolk::models::Auth auth;
  auth.access_token = pair.access_token;
  auth.refresh_token = pair.refresh_token;
  auth.user_id = service.account().user_id;
  auth.urlname = service.account().urlname;
  auth.username = service.account().username;
  return auth;
}

}  // namespace tuvel_library::testing
