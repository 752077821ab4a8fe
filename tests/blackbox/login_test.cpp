// Signing in through the running core against the fake service: the sign-in runs on the core's
// pool, its outcome comes back through the core's own queue, and the account reaches the state
// tree and the library, never a log line. A pair a refresh obtains is stored at once and shown
// under "/token", a refusal of the token in any of the service's forms is refreshed once, and
// what the log is given of a reply, or of a refusal that quotes the credential, is masked and
// cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/json/parse.h"
#include "blackbox/core_session.h"
#include "fakes/service/fake_service.h"
#include "fakes/service/sync_server.h"
#include "fakes/service/ws_endpoint.h"

namespace {

using tuvel_test::CoreSession;
using tuvel_test::StateChange;
using tuvel_test::TempDir;
using tuvel_test::net::Reply;
namespace service = tuvel_test::service;

tuvel_test::Env login_service_env(const service::FakeService& svc) {
  return {{"TUVEL_API_HOST", svc.host()},
          {"TUVEL_CLIENT_KEY", std::string(service::kClientKey)},
          {"TUVEL_CLIENT_SECRET", std::string(service::kClientSecret)},
          {"TUVEL_CURL_SSL_VERIFY_PEER", "0"},
          {"TUVEL_CURL_SSL_VERIFY_HOST", "0"}};
}

std::string login(const std::string& password) {
  return R"({"ns":"auth","method":"login","params":{"grant":{"type":"password",)"
         R"("username":"anna","password":")" +
         password + R"("}}})";
}

std::string text_member(const std::string& json_text, std::string_view key) {
  auto value = tuvel_base::json::parse(json_text);
  if (!value || value->if_object() == nullptr) return "";
  const auto* member = value->if_object()->find(key);
  return member && member->if_string() ? *member->if_string() : "";
}

TEST(Login, ASignInStoresTheAccountAndShowsTheImportingPage) {
  service::FakeService svc;
  TempDir dir;
  CoreSession core(dir.path(), login_service_env(svc));
  core.start_signed_out();

  core.send(login(svc.account().password));
  // The importing page asks for the user's information and shows what it gets.
  const auto changes = core.syncs_until(
      [](const StateChange& c) { return c.path == "/props/~i1" && c.type == "assoc"; });
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[0], (StateChange{"assoc", "/auth", R"({"loading?":true})"}));
  EXPECT_EQ(changes[1], (StateChange{"assoc", "/auth", R"({"loading?":false})"}));
  const StateChange* token = tuvel_test::find_change(changes, "/token");
  ASSERT_NE(token, nullptr);
  ASSERT_TRUE(token->value.has_value());
  EXPECT_EQ(text_member(*token->value, "user_id"), "42");
  EXPECT_EQ(text_member(*token->value, "urlname"), "anna");
  const std::string access = text_member(*token->value, "access_token");
  const std::string refresh = text_member(*token->value, "refresh_token");
  ASSERT_FALSE(access.empty());
  ASSERT_FALSE(refresh.empty());
  bool importing = false;
  for (const auto& c : changes) importing = importing || tuvel_test::shows_page(c, "importing");
  EXPECT_TRUE(importing);
  EXPECT_EQ(text_member(*changes.back().value, "email"), svc.account().email);

  const std::string stored =
      tuvel_test::query_main_db(dir / "data", "SELECT v FROM kvs WHERE k = 'auth'");
  EXPECT_NE(stored, "(none)");
  EXPECT_EQ(stored.find(access), std::string::npos);
  EXPECT_EQ(stored.find("anna"), std::string::npos);

  EXPECT_EQ(core.finish(), 0);
  const std::string log = core.log();
  EXPECT_EQ(core.records("INFO", "tuvel_core::state"),
            (std::vector<std::string>{"Window connected", "Login succeed 42, anna, anna"}));
  EXPECT_EQ(log.find(access), std::string::npos) << log;
  EXPECT_EQ(log.find(refresh), std::string::npos) << log;
  EXPECT_EQ(log.find(svc.account().password), std::string::npos) << log;
}

TEST(Login, AWrongPasswordIsShownAsTheSignInsError) {
  service::FakeService svc;
  TempDir dir;
  CoreSession core(dir.path(), login_service_env(svc));
  core.start_signed_out();

  core.send(login("wrong horse"));
  EXPECT_EQ(core.syncs_until([](const StateChange& c) { return c.type == "merge"; }),
            (std::vector<StateChange>{{"assoc", "/auth", R"({"loading?":true})"},
                                      {"merge", "/auth",
                                       R"({"error":{"code":403,"message":"invalid grant"},)"
                                       R"("loading?":false})"}}));
  EXPECT_EQ(core.finish(), 0);
  EXPECT_EQ(core.records("ERROR", "tuvel_core::state"),
            std::vector<std::string>{
                "* Remote Request[RemoteId::Core { token: 0 }] Error> 403, invalid grant"});
  EXPECT_EQ(tuvel_test::query_main_db(dir / "data", "SELECT COUNT(*) FROM kvs WHERE k = 'auth'"),
            "0");
  EXPECT_EQ(core.log().find("wrong horse"), std::string::npos);
}

// A refusal that quotes the credential it was sent: the core's own record of the failed call
// shows it masked, as every logged text is.
TEST(Login, ARefusalThatEchoesTheCredentialIsLoggedMasked) {
  service::FakeService svc;
  svc.fail_with("GET", "/users/me", [](const tuvel_test::net::ReceivedRequest& r) {
    return Reply::json(200, R"({"err":401,"msg":"credential )" + *r.header("authorization") +
                                R"( is not valid"})");
  });
  TempDir dir;
  CoreSession core(dir.path(), login_service_env(svc));
  core.start_signed_out();
  core.send(login(svc.account().password));
  core.syncs_until([](const StateChange& c) { return c.type == "merge"; });
  EXPECT_EQ(core.finish(), 0);
  EXPECT_EQ(core.records("ERROR", "tuvel_core::state"),
            std::vector<std::string>{"* Remote Request[RemoteId::Core { token: 0 }] Error> 401, "
                                     "credential Bearer [masked] is not valid"});
  bool asked = false;
  for (const auto& r : svc.requests()) {
    if (r.path != "/users/me") continue;
    asked = true;
    EXPECT_EQ(core.log().find(r.header("authorization")->substr(7)), std::string::npos);
  }
  EXPECT_TRUE(asked);
}

// The front end goes away while a sign-in waits on a service that does not answer: the process
// ends without it (its outcome is lost) instead of waiting out the transfer's stall time.
TEST(Login, TheEndOfInputDoesNotWaitForASignInInFlight) {
  service::FakeService svc;
  svc.slow("POST", "/oauth/access_token", std::chrono::minutes(10));
  TempDir dir;
  CoreSession core(dir.path(), login_service_env(svc));
  core.start_signed_out();

  core.send(login(svc.account().password));
  ASSERT_TRUE(svc.wait_for("POST", "/oauth/access_token"));
  EXPECT_EQ(core.finish(), 0);
  EXPECT_EQ(tuvel_test::query_main_db(dir / "data", "SELECT COUNT(*) FROM kvs WHERE k = 'auth'"),
            "0");
}

// The user information of the importing page, shown once the core has started signed in.
bool shows_user_info(const StateChange& c) {
  return c.path.starts_with("/props/") && c.type == "assoc" && c.value &&
         c.value->find("anna@mail.example") != std::string::npos;
}

// The service spends a refresh token by its use: a core killed after a refresh must have stored
// the new pair, or its next start sends the spent one and the user is signed out.
TEST(Login, ARefreshedPairIsStoredBeforeTheCoreIsKilled) {
  service::FakeService svc;
  TempDir dir;
  {
    CoreSession core(dir.path(), login_service_env(svc));
    core.start_signed_out();
    core.send(login(svc.account().password));
    core.syncs_until(shows_user_info);
    EXPECT_EQ(core.finish(), 0);
  }
  // The stored access token is refused from now on: the next start refreshes the pair.
  svc.expire_access_tokens();
  {
    CoreSession core(dir.path(), login_service_env(svc));
    core.start_and_connect();
    core.syncs_until(shows_user_info);
    ASSERT_EQ(svc.refreshes(), 1u);
    core.front().kill();
  }
  // The pair the killed core was sending after its refresh.
  std::string refreshed;
  for (const auto& r : svc.requests()) {
    if (r.path == "/users/me") refreshed = r.header("authorization")->substr(7);
  }
  CoreSession core(dir.path(), login_service_env(svc));
  core.start_and_connect();
  const auto changes = core.syncs_until([](const StateChange& c) { return c.path == "/token"; });
  const StateChange* token = tuvel_test::find_change(changes, "/token");
  ASSERT_TRUE(token && token->value);
  ASSERT_EQ(text_member(*token->value, "access_token"), refreshed);
  core.syncs_until(shows_user_info);
  EXPECT_EQ(svc.refreshes(), 1u) << "the stored pair is live";
  EXPECT_EQ(core.finish(), 0);
  EXPECT_EQ(core.log().find("invalid grant"), std::string::npos) << core.log();
}

// A gateway's error page that shows the request it got, far larger than the log's 10 MiB: the
// log keeps its earlier records and is given the page's start, masked, and its size.
TEST(Login, AnErrorPageIsLoggedCutAndWithoutTheTokens) {
  service::FakeService svc;
  TempDir dir;
  std::atomic<std::size_t> page_size{0};
  svc.fail_with("GET", "/users/me", [&](const tuvel_test::net::ReceivedRequest& r) {
    std::string page =
        "<html><body><h1>502 Bad Gateway</h1><pre>GET /users/me HTTP/1.1\r\n"
        "Authorization: " +
        *r.header("authorization") + "\r\n</pre><p>" + r.header("authorization")->substr(7) +
        "</p>";
    page += std::string(12 * 1024 * 1024, ' ') + "</body></html>";
    page_size = page.size();
    return tuvel_test::net::Reply::text(502, std::move(page), "text/html");
  });
  CoreSession core(dir.path(), login_service_env(svc));
  core.start_signed_out();
  core.send(login(svc.account().password));
  const auto changes = core.syncs_until([](const StateChange& c) { return c.type == "merge"; });
  ASSERT_FALSE(changes.empty());
  EXPECT_NE(changes.back().value->find("Invalid json response"), std::string::npos)
      << changes.back().value.value_or("");
  EXPECT_EQ(core.finish(), 0);

  const std::string log = core.log();
  EXPECT_LT(log.size(), 64u * 1024);
  const auto state_records = core.records("INFO", "tuvel_core::state");
  EXPECT_NE(std::find(state_records.begin(), state_records.end(), "Window connected"),
            state_records.end());
  const std::string url = "https://" + svc.host() + "/users/me";
  EXPECT_NE(log.find("Invalid response: " + url +
                     " \n<html><body><h1>502 Bad Gateway</h1><pre>GET /users/me HTTP/1.1\r\n"
                     "Authorization: [masked]\r\n</pre><p>[masked]</p>   "),
            std::string::npos)
      << log.substr(0, 4000);
  EXPECT_NE(log.find("   ... (" + std::to_string(page_size.load()) + " bytes)\n"),
            std::string::npos);
  bool asked = false;
  for (const auto& r : svc.requests()) {
    if (r.path != "/users/me") continue;
    asked = true;
    EXPECT_EQ(log.find(r.header("authorization")->substr(7)), std::string::npos);
  }
  EXPECT_TRUE(asked);
}

// The access token a "/token" change shows; empty for any other change.
std::string access_token(const StateChange& change) {
  return change.path == "/token" && change.value ? text_member(*change.value, "access_token") : "";
}

// Asks the main database until it gives `want` (60 s at most).
bool db_reaches(const CoreSession& core, const std::string& sql, const std::string& want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (tuvel_test::query_main_db(core.data(), sql) != want) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The access token runs out while the core keeps the library in step, and the service refuses it
// in its own words on the API and on the sync server: the push's sync refreshes the pair once
// and brings the change in, and "/token" shows the new pair at once.
TEST(Login, APushsSyncRefreshesOnceAndTheFrontEndSeesTheNewPair) {
  service::FakeService svc;
  service::FakeSyncServer server(svc);
  TempDir dir;
  tuvel_test::Env env = login_service_env(svc);
  env.insert(
      env.end(),
      {{"TUVEL_WS_HOST", svc.host()}, {"TUVEL_SYNC_HOST", svc.host()}, {"TUVEL_SKIP_THUMBS", ""}});
  CoreSession core(dir.path(), env);
  core.start_signed_out();
  core.send(login(svc.account().password));
  std::string first;
  core.syncs_until([&](const StateChange& c) {
    first = access_token(c);
    return !first.empty();
  });
  ASSERT_TRUE(svc.ws().wait_message("login"));
  core.send(R"({"ns":"action","method":"initial_sync","params":{"id":1}})");
  ASSERT_TRUE(
      db_reaches(core, "SELECT v LIKE '%synced%' FROM kvs WHERE k = 'config.library.status'", "1"))
      << core.log();

  svc.refuse_tokens_with("/", Reply::json(403, R"({"err":403,"msg":"Token is invalid"})"));
  svc.refuse_tokens_with("/hashtree/", Reply::json(200, R"({"error":"Token is invalid"})"));
  svc.expire_access_tokens();
  const std::int64_t added = svc.add_pin({.raw_text = "after the expiry"});

  std::string refreshed;
  core.syncs_until([&](const StateChange& c) {
    refreshed = access_token(c);
    return !refreshed.empty() && refreshed != first;
  });
  EXPECT_TRUE(
      db_reaches(core, "SELECT count(*) FROM pins WHERE remote_id = " + std::to_string(added), "1"))
      << core.log();
  EXPECT_EQ(svc.refreshes(), 1u);
  std::string sent;
  for (const auto& r : svc.requests()) {
    const std::string* authorization = r.header("authorization");
    if (authorization && authorization->starts_with("Bearer ")) sent = authorization->substr(7);
  }
  EXPECT_EQ(refreshed, sent) << "the pair the core sends now";
  EXPECT_EQ(core.finish(), 0);
}

// The network test asks the API for its configuration and looks at the websocket channel, whose
// server does not answer here: the API is reachable, the websocket is not.
TEST(NetworkTest, TheApiAnswersAndTheWebsocketIsFoundUnreachable) {
  service::FakeService svc;
  TempDir dir;
  CoreSession core(dir.path(), login_service_env(svc));
  core.start_signed_out();
  core.send(R"({"ns":"action","method":"test_network","params":{"id":7}})");
  std::vector<std::string> states;
  core.syncs_until([&](const StateChange& change) {
    if (change.path != "/network" || !change.value) return false;
    if (states.empty() || states.back() != *change.value) states.push_back(*change.value);
    return change.value->find(R"("done":true)") != std::string::npos;
  });
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), R"({"api":"Unknown","done":false,"running":true,"ws":"Unknown"})");
  EXPECT_EQ(states.back(), R"({"api":"Ok","done":true,"running":true,"ws":{"Err":"连接失败"}})");
  EXPECT_EQ(core.finish(), 0);
  EXPECT_NE(core.log().find("[tuvel_library::ws::client ws_loop] - Websocket connect error: "),
            std::string::npos);
}

}  // namespace
