// A sync run whose access token the service has stopped taking, in each of the forms the API
// and the sync server refuse it: the run refreshes the pair once and brings the service's
// changes in, as every call of the API client does.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "library/sync/sync_fixture.h"

namespace tuvel_library {
namespace {

using tuvel_test::net::Reply;

class SyncTokenRefusal : public testing::SyncFixture {};

TEST_F(SyncTokenRefusal, EachFormOfTheRefusalIsRefreshedOnceAndTheRunGoesOn) {
  struct Case {
    std::string name;
    Reply api;
    Reply sync_server;
  };
  const Case cases[] = {
      {"the service's words", Reply::json(403, R"({"err":403,"msg":"Token is invalid"})"),
       Reply::json(200, R"({"error":"Token is invalid"})")},
      {"HTTP's 401", Reply::text(401, "Unauthorized"), Reply::text(401, "Unauthorized")},
      {"401 in JSON", Reply::json(401, R"({"error":"unauthorized"})"),
       Reply::json(401, R"({"error":"unauthorized"})")},
  };
  for (const Case& k : cases) {
    service_.refuse_tokens_with("/", k.api);
    service_.refuse_tokens_with("/hashtree/", k.sync_server);
    const std::int64_t added = service_.add_pin({.raw_text = k.name});
    service_.expire_access_tokens();
    const std::size_t refreshes = service_.refreshes();

    const jobs::JobResult r = sync();
    ASSERT_TRUE(r) << k.name << ": " << r.error().text();
    EXPECT_TRUE(std::holds_alternative<jobs::JobOutcome::Done>(r->value)) << k.name;
    EXPECT_EQ(service_.refreshes() - refreshes, 1u) << k.name;
    auto here = db().get_pin_by_remote_id(added);
    ASSERT_TRUE(here) << here.error().text();
    EXPECT_TRUE(here->has_value()) << k.name << ": the service's pin is not in the library";
  }
  EXPECT_EQ(sync_until_quiet(), 1);
  EXPECT_EQ(local_root(), server_.root());
}

}  // namespace
}  // namespace tuvel_library
