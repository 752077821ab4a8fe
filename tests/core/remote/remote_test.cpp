// Sign-in and the user-information job against the fake service: what reaches the core's queue,
// and what is logged.
#include "core/remote/remote.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/json/write.h"
#include "fakes/log_lines.h"
#include "fakes/service/fake_service.h"
#include "fakes/test_log.h"
#include "nuvolk/http_client/local_transport.h"
#include "rpc/channel_fixture.h"
#include "rpc/peer.h"

namespace tuvel_core::remote {
namespace {

namespace json = tuvel_base::json;
namespace client = tuvel_nuvolk::client;
using tuvel_test::net::Reply;

class RemoteTest : public ::testing::Test {
 protected:
  RemoteTest() {
    tuvel_test::use_test_log();
    log_start_ = tuvel_test::test_log_text().size();
  }

  Client make_client(std::optional<client::Token> token = std::nullopt, bool rule = true) {
    client::ClientBuilder b(service_.host());
    b.token(std::move(token))
        .auto_refresh_token(rule)
        .credentials({std::string(tuvel_test::service::kClientKey),
                      std::string(tuvel_test::service::kClientSecret)})
        .transport(local_.get());
    return b.build();
  }
  client::Token signed_in() {
    const auto pair = service_.issue_tokens();
    return {pair.access_token, pair.refresh_token};
  }
  // The notifications queued into the core so far, as compact text.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    while (auto read = peer_.try_take_rx()) {
      if (*read) out.push_back(json::to_text((*read)->value()));
    }
    return out;
  }
  std::vector<std::string> messages(std::string_view level) const {
    return tuvel_test::log_messages(tuvel_test::test_log_text().substr(log_start_), level,
                                    "tuvel_core::remote", "unnamed");
  }

  tuvel_test::service::FakeService service_;
  tuvel_nuvolk::testing::LocalTransport local_;
  std::shared_ptr<tuvel_rpc::testing::CapturedOutput> output_ =
      std::make_shared<tuvel_rpc::testing::CapturedOutput>();
  tuvel_rpc::RawPeer peer_{output_};
  EventLoop loop_{peer_.box_clone()};
  std::size_t log_start_ = 0;
};

std::string error_line(std::string_view id, std::int64_t code, std::string_view message) {
  std::string out = R"({"method":"error","ns":"remote","params":{"code":)" + std::to_string(code) +
                    R"(,"id":)" + std::string(id) + R"(,"message":)";
  json::append_string(out, message);
  return out + "}}";
}

constexpr std::string_view kCore = R"({"token":0,"type":"core"})";
constexpr std::string_view kRoute = R"({"route_id":3,"token":1,"type":"route"})";
const rpc::RemoteId kRouteId = rpc::RemoteId::route(3).token(1);

TEST_F(RemoteTest, TheErrorTable) {
  const std::pair<ApiError, std::pair<std::int64_t, std::string>> cases[] = {
      {ApiError::server("Invalid json response: x"), {500, "Invalid json response: x"}},
      {ApiError::invalid_grant(), {403, "invalid grant"}},
      {ApiError::invalid_client_time(), {403, "invalid client time"}},
      {ApiError::api(418, "teapot"), {418, "teapot"}},
      {ApiError::io("No such file or directory"), {500, "No such file or directory"}},
      {ApiError::utf8(), {500, "invalid utf-8 data"}},
      {ApiError::http(tuvel_nuvolk::http_client::Error::http("bad head")),
       {500, "Http error: http error: bad head"}},
  };
  for (const auto& [error, expected] : cases) {
    handle_error(loop_, kRouteId, error);
    EXPECT_EQ(queued(), std::vector<std::string>{error_line(kRoute, expected.first,
                                                            expected.second)});
  }
}

TEST_F(RemoteTest, SignIn) {
  login_job(make_client(), GrantType{GrantType::Password{"anna", "wrong"}}, loop_);
  EXPECT_EQ(queued(), std::vector<std::string>{error_line(kCore, 403, "invalid grant")});

  const Client c = make_client();
  login_job(c, GrantType{GrantType::Password{"anna", "correct horse"}}, loop_);
  const std::vector<std::string> lines = queued();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(c.get_token());
  auto auth = c.inner().get_auth();
  ASSERT_TRUE(auth && *auth);
  EXPECT_EQ(lines[0], R"({"method":"login_succeed","ns":"auth","params":{"auth":)" +
                          json::to_text((*auth)->to_json()) + "}}");
  EXPECT_NE(lines[0].find(c.get_token()->access_token), std::string::npos);
  EXPECT_TRUE(messages("INFO").empty());
  EXPECT_TRUE(messages("ERROR").empty());
}

TEST_F(RemoteTest, UserInfoAnswersAndPlainRefusals) {
  refresh_token_job(make_client(signed_in()), loop_, kRouteId);
  const std::vector<std::string> ok = queued();
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_TRUE(ok[0].starts_with(R"({"method":"response","ns":"remote","params":{"data":{)"))
      << ok[0];
  EXPECT_NE(ok[0].find(R"("id":)" + std::string(kRoute)), std::string::npos);

  struct Case {
    std::int64_t code;
    std::string msg;
  };
  for (const Case& k : {Case{404, "Not here"}, Case{403, "token expired"}, Case{401, "Token x"}}) {
    service_.refuse("GET", "/users/me", k.code, k.msg);
    refresh_token_job(make_client(signed_in()), loop_, kRouteId);
    EXPECT_EQ(queued(), std::vector<std::string>{error_line(kRoute, k.code, k.msg)});
  }
  // Not an HTTP reply: a transport failure that libcurl does not retry (a connection dropped
  // on reuse would be sent again on a new one).
  Reply dropped;
  dropped.raw = "not http\r\n";
  service_.fail("GET", "/users/me", dropped, 2);
  refresh_token_job(make_client(signed_in()), loop_, kRouteId);
  const std::vector<std::string> failed = queued();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find(R"("message":"Http error: curl error: [)"), std::string::npos)
      << failed[0];
  EXPECT_EQ(service_.refreshes(), 0u);
}

TEST_F(RemoteTest, FourRefreshesThenTheFifthRefusalIsReported) {
  // Each pair serves one request: every user-information call is refused for its token, and
  // every refresh reads the account with its fresh pair.
  service_.set_access_token_uses(1);
  const client::Token first = signed_in();
  service_.expire_access_tokens();
  const Client c = make_client(first);
  refresh_token_job(c, loop_, kRouteId);

  const std::vector<std::string> lines = queued();
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(lines[i].starts_with(R"({"method":"login_succeed","ns":"auth")")) << lines[i];
  }
  EXPECT_EQ(lines[4], error_line(kRoute, 403, "Token expired"));
  const std::vector<std::string> info = messages("INFO");
  ASSERT_EQ(info.size(), 4u);
  EXPECT_TRUE(info[0].starts_with(R"(*** token refreshed: Auth { access_token: "[masked]", )"
                                  R"(refresh_token: Some("[masked]"), user_id: 42, )"))
      << info[0];
  // Each call refreshes once more inside the client before it gives up.
  EXPECT_EQ(service_.refreshes(), 9u);
  const std::string log = tuvel_test::test_log_text().substr(log_start_);
  for (const auto& r : service_.requests()) {
    if (const std::string* a = r.header("authorization"); a && a->starts_with("Bearer ")) {
      EXPECT_EQ(log.find(a->substr(7)), std::string::npos);
    }
    if (const std::size_t at = r.body.find("refresh_token="); at != std::string::npos) {
      EXPECT_EQ(log.find(r.body.substr(at + 14)), std::string::npos);
    }
  }
}

TEST_F(RemoteTest, AFailedRefreshIsReportedOnce) {
  // Without the client's own refresh, the job's refresh is the first, and it is cut off.
  service_.refuse("GET", "/users/me", 403, "Token expired");
  // Not an HTTP reply: a transport failure that libcurl does not retry (a connection dropped
  // on reuse would be sent again on a new one).
  Reply dropped;
  dropped.raw = "not http\r\n";
  service_.fail("POST", "/oauth/access_token", dropped);
  refresh_token_job(make_client(signed_in(), false), loop_, kRouteId);
  const std::vector<std::string> lines = queued();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(R"({"method":"error","ns":"remote","params":{"code":500,)"))
      << lines[0];
  EXPECT_NE(lines[0].find(R"("message":"Http error: curl error: [)"), std::string::npos);
  const std::vector<std::string> errors = messages("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("*** token refresh failed: Http(Curl([")) << errors[0];
  EXPECT_TRUE(messages("INFO").empty());
}

TEST_F(RemoteTest, JobsRunOnThePool) {
  std::vector<std::string> lines;
  auto wait_for = [&](std::size_t n) {
    for (int i = 0; i < 1000 && lines.size() < n; ++i) {
      for (std::string& line : queued()) lines.push_back(std::move(line));
      if (lines.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  Remote remote(loop_, make_client(), pool());
  remote.login(GrantType{GrantType::Password{"anna", "correct horse"}});
  wait_for(1);
  // The sign-in's pair, stored through the job's copy of the client, serves the next job's.
  remote.get_user_info(kRouteId);
  wait_for(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(R"({"method":"login_succeed")"));
  EXPECT_TRUE(lines[1].starts_with(R"({"method":"response")")) << lines[1];
}

// The process ends at the end of its input whatever the pool is doing: letting the pool go
// returns while a job still runs.
TEST(RemotePool, ReleasingTheSubmitFunctionDoesNotWaitForARunningJob) {
  // Shared with the job, which ends after the test.
  struct Job {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool may_end = false;
    bool ended = false;
  };
  auto job = std::make_shared<Job>();
  Submit submit = pool();
  submit([job] {
    std::unique_lock lock(job->mutex);
    job->running = true;
    job->changed.notify_all();
    job->changed.wait_for(lock, std::chrono::seconds(20), [&] { return job->may_end; });
    job->ended = true;
  });
  {
    std::unique_lock lock(job->mutex);
    ASSERT_TRUE(
        job->changed.wait_for(lock, std::chrono::seconds(20), [&] { return job->running; }));
  }
  submit = nullptr;
  std::lock_guard lock(job->mutex);
  EXPECT_FALSE(job->ended) << "the release waited for the running job";
  job->may_end = true;
  job->changed.notify_all();
}

}  // namespace
}  // namespace tuvel_core::remote
