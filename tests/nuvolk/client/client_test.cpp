// The API client against the fake service over HTTPS: reply judgement, sign-in, the token
// endpoint's refusals, the refresh-and-repeat rule, and what a failed refresh leaves behind.
#include <gtest/gtest.h>

#include <thread>

#include "base/json/write.h"
#include "nuvolk/client/client_fixture.h"

namespace tuvel_nuvolk::client {
namespace {

namespace json = tuvel_base::json;
using tuvel_test::net::Reply;

// Each test arranges replies or state in the fixture's fake service, builds a client on its host,
// makes calls and then checks three things: the result, the number of requests that arrived and
// the text logged. The tests are mostly tables whose rows run in order against one service, so
// they compare counters and log sizes taken just before a call with those after it. GoogleTest
// builds a new fixture object for each test, so the service's state and the log's starting offset
// are not carried from one test to the next. The later tests follow a token pair through sign-in,
// a failed refresh, the refresh-and-repeat rule and clients that share one store.
class ClientTest : public ::testing::Test, public testing::ClientFixture {};

// Turns both kinds of result into one string, so that a table can hold a success and a failure in
// the same column. The "ok " in front keeps a reply body from being mistaken for an error text.
std::string outcome(const ApiResult& r) {
  return r ? "ok " + json::to_text(*r) : r.error().text();
}

// The HTTP status does not decide these rows: a 404 without "err" succeeds and a 200 with "err"
// fails.
TEST_F(ClientTest, RepliesAreJudgedByTheirBodyAlone) {
  const Client c = client(signed_in());
  struct Case {
    Reply reply;
    std::string outcome;  // a prefix of it
    std::string logged;   // "" for no log line
  };
  const std::string me = url("/users/me");
  // Not an HTTP reply: a transport failure that libcurl does not retry (a connection dropped
  // on reuse would be sent again on a new one).
  Reply dropped;
  dropped.raw = "not http\r\n";
  // A code is kept only when "err" is an integer that fits: 1 and -7 come through, while the
  // string "403", null and 18446744073709551615 (beyond a signed 64-bit integer) all become 400.
  // The message falls back separately: with "err" unusable and no "msg", the error says "api
  // error" but the log line says "unknown error". A "msg" that is not text, such as 5, also counts
  // as unknown.
  const Case cases[] = {
      {Reply::json(200, R"({"err":"403"})"), "api error: 400, api error",
       "API error, uri: " + me + ", code: 400, msg: unknown error"},
      {Reply::json(200, R"({"err":null,"data":1})"), "api error: 400, api error", ""},
      {Reply::json(500, R"({"err":1,"msg":5})"), "api error: 1, unknown error",
       "API error, uri: " + me + ", code: 1, msg: unknown error"},
      {Reply::json(200, R"({"err":-7,"msg":"neg"})"), "api error: -7, neg", ""},
      {Reply::json(200, R"({"err":18446744073709551615,"msg":"big"})"), "api error: 400, big", ""},
      {Reply::json(404, R"({"msg":"x"})"), R"(ok {"msg":"x"})", ""},
      {Reply::json(200, "[1,2]"), "ok [1,2]", ""},
      {Reply::text(502, "<html>Bad gateway</html>"), "server error: Invalid json response: ",
       "Invalid response: " + me + " \n<html>Bad gateway</html>"},
      {Reply::text(200, "\xff\xfe"), "invalid UTF-8 data", "Invalid response: non utf8 data: " + me},
      {dropped, "http error: curl error: ", ""},
  };
  for (const Case& k : cases) {
    // A drop twice: libcurl sends once more when a reused connection closes unanswered.
    service_.fail("GET", "/users/me", k.reply, k.reply.drop ? 2 : 1);
    // The search for the log line starts here. All rows ask for the same address, so without the
    // offset a line from an earlier row could satisfy a later one.
    const std::size_t before = log().size();
    const std::string got = outcome(c.get_user_info());
    // Only the start is compared, because the rest of a parser's or libcurl's message is not fixed
    // by this test.
    EXPECT_TRUE(got.starts_with(k.outcome)) << got;
    if (!k.logged.empty()) {
      EXPECT_NE(log().find(k.logged, before), std::string::npos) << k.logged;
    }
  }
  // The client holds a pair throughout, yet none of these failures counts as a refusal of its
  // token.
  EXPECT_EQ(service_.refreshes(), 0u);
}

// A reply that shows the request it got (a proxy's or a gateway's page, an error message) puts
// none of the current tokens into the log, and a page is logged cut, with its size.
TEST_F(ClientTest, LoggedRepliesHoldNoTokensAndAreCut) {
  const Token pair = signed_in();
  const Client c = client(pair);
  const std::string me = url("/users/me");
  // The refresh token stands at the front of a page of more than 12 MiB, within the part that
  // survives the cut, so masking has to work on a shortened page too.
  const std::string page =
      "<p>" + pair.refresh_token + " was sent</p>" + std::string(12 * 1024 * 1024, '.');
  struct Case {
    Reply reply;
    // Pieces that must each appear in the row's log text. The cut page needs two, one for its
    // beginning and one for its end with the size.
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {Reply::text(502, "<pre>GET /users/me HTTP/1.1\r\nAuthorization: Bearer " +
                            pair.access_token + "\r\n</pre>"),
       {"Invalid response: " + me +
        " \n<pre>GET /users/me HTTP/1.1\r\nAuthorization: [masked]\r\n</pre>\n"}},
      {Reply::text(502, page),
       {"Invalid response: " + me + " \n<p>[masked] was sent</p>....",
        "...... (" + std::to_string(page.size()) + " bytes)\n"}},
      {Reply::json(200, R"({"err":502,"msg":"upstream refused )" + pair.access_token + R"("})"),
       {"API error, uri: " + me + ", code: 502, msg: upstream refused [masked]\n"}},
  };
  // The size expected in the log is that of the page as sent, not of the masked or shortened text.
  for (const Case& k : cases) {
    service_.fail("GET", "/users/me", k.reply);
    // Measured on the whole log rather than through log(), so that a log that was started again
    // shows up as a smaller size. The assertion below must come before substr, which throws when
    // the offset lies past the end.
    const std::size_t before = tuvel_test::test_log_text().size();
    EXPECT_FALSE(c.get_user_info());
    const std::string all = tuvel_test::test_log_text();
    // A record past the log's size limit starts it again, without every earlier record.
    ASSERT_GE(all.size(), before) << "the log was started again";
    const std::string logged = all.substr(before);
    for (const std::string& part : k.logged) {
      EXPECT_NE(logged.find(part), std::string::npos) << part.substr(0, 200) << "\n"
                                                      << logged.substr(0, 2000);
    }
    // Bounds everything one call logs: 16 KiB against a reply of 12 MiB.
    EXPECT_LT(logged.size(), 16u * 1024);
  }
  // Looks through all the text logged since the test began, so a token in some line other than the
  // expected ones fails as well.
  for (const std::string& token : {pair.access_token, pair.refresh_token}) {
    EXPECT_EQ(log().find(token), std::string::npos) << token;
  }
}

// Signing in takes two requests: the form sent to the token endpoint, then one made with the new
// access token. The user's details in the result are checked along with the stored pair.
TEST_F(ClientTest, SignInWithEitherGrant) {
  service_.add_code("code-1", "https://app.example/cb");
  const models::GrantType grants[] = {
      {models::GrantType::Password{"anna", "correct horse"}},
      {models::GrantType::Code{"code-1", "https://app.example/cb"}},
  };
  // Matched to grants by index. Form encoding turns the space of the password into "+" and escapes
  // the address, so "://" becomes "%3A%2F%2F".
  const std::string bodies[] = {
      "grant_type=password&username=anna&password=correct+horse",
      "grant_type=authorization_code&code=code-1&redirect_uri=https%3A%2F%2Fapp.example%2Fcb",
  };
  for (std::size_t i = 0; i < 2; ++i) {
    // Starts without a pair, so whatever get_token returns afterwards was stored by the login.
    const Client c = client();
    auto auth = c.login(grants[i]);
    ASSERT_TRUE(auth) << auth.error().text();
    ASSERT_TRUE(c.get_token());
    EXPECT_EQ(auth->access_token, c.get_token()->access_token);
    EXPECT_EQ(auth->refresh_token, c.get_token()->refresh_token);
    EXPECT_EQ(auth->user_id, 42);
    EXPECT_EQ(auth->urlname, "anna");
    EXPECT_EQ(auth->email, "anna@mail.example");
    ASSERT_TRUE(auth->avatar);
    EXPECT_EQ(auth->avatar->key, "avatar-42");

    const auto requests = service_.requests();
    ASSERT_GE(requests.size(), 2u);
    // The token request is the last but one, because the request with the new bearer token follows
    // it. The size check above keeps this index from wrapping below zero.
    const auto& token_request = requests[requests.size() - 2];
    EXPECT_EQ(token_request.path, "/oauth/access_token");
    EXPECT_EQ(token_request.body, bodies[i]);
    EXPECT_EQ(*token_request.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(token_request.header("authorization")->starts_with("Basic "));
    EXPECT_EQ(*requests.back().header("authorization"), "Bearer " + auth->access_token);
    // "correct" is looked for rather than the full password, since it occurs in both the plain
    // form and the encoded "correct+horse".
    for (const std::string& secret : {auth->access_token, *auth->refresh_token,
                                      std::string("correct"), std::string("code-1")}) {
      EXPECT_EQ(log().find(secret), std::string::npos) << secret;
    }
  }
}

// Every row signs in with a wrong password, so any answer other than "invalid grant" shows that
// something else was decided first. A failed login must also leave the earlier pair in place.
TEST_F(ClientTest, TokenEndpointRefusals) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    ClientCredentials credentials;
    std::string error;
    // Requests expected from the login alone. It is 0 without credentials, because the client then
    // refuses before sending anything.
    std::size_t requests;
  };
  const ClientCredentials good{std::string(tuvel_test::service::kClientKey),
                               std::string(tuvel_test::service::kClientSecret)};
  // A numeric "err" in the reply takes precedence over the endpoint's own "error" names. An
  // "error" that is not text, such as 5, gives the general message, the same one auth_error gives
  // for no name at all.
  const Case cases[] = {
      {"wrong password", [] {}, good, "invalid grant", 1},
      {"clock", [&] { service_.set_clock_skew(std::chrono::seconds(1000)); }, good,
       "invalid client time", 1},
      {"other key", [] {}, {"ffffffffffffffffffff", good.secret},
       "server error: Nuvolk API client ID error", 1},
      {"other secret", [] {}, {good.key, "00000000000000000000000000000000"},
       "server error: Nuvolk API client ID error", 1},
      {"no credentials", [] {}, {}, "server error: client key and secret are not set", 0},
      {"err first",
       [&] { service_.refuse("POST", "/oauth/access_token", 403, "m"); }, good,
       "api error: 403, m", 1},
      {"error not text",
       [&] { service_.fail("POST", "/oauth/access_token", Reply::json(400, R"({"error":5})")); },
       good, "server error: Nuvolk API auth error", 1},
  };
  for (const Case& k : cases) {
    const Token before = signed_in();
    // The credentials set here replace the good ones that builder() has already put in.
    const Client c = builder(before).credentials(k.credentials).build();
    k.arrange();
    // Taken after the arrangement, so that the difference counts only what the login sends.
    const std::size_t seen = service_.requests().size();
    auto auth = c.login(models::GrantType{models::GrantType::Password{"anna", "wrong"}});
    ASSERT_FALSE(auth) << k.name;
    EXPECT_EQ(auth.error().text(), k.error) << k.name;
    EXPECT_EQ(service_.requests().size() - seen, k.requests) << k.name;
    EXPECT_EQ(c.get_token(), before) << k.name;
    // The skew is a setting of the service and would outlast the "clock" row, making the later
    // rows fail for the wrong reason.
    service_.set_clock_skew(std::chrono::seconds(0));
  }
}

TEST_F(ClientTest, AFailedRefreshNeitherStoresNorLogsAPair) {
  const Token before = signed_in();
  const Client c = client(before);
  struct Case {
    Reply reply;
    std::string error;
    std::string logged;
  };
  // Three shapes of an unusable reply. In JSON every string value is masked at any depth, while
  // the member names stay readable: "n":{"x":"leak-rt-1"} is logged as "n":{"x":"[masked]"}. A
  // body that is not JSON has no structure to go by and is masked whole.
  const Case cases[] = {
      {Reply::json(200, R"({"access_token":"leak-at-1","n":{"x":"leak-rt-1"}})"),
       "server error: Invalid json response: missing field `refresh_token`",
       R"(Failed to decode Token: {"access_token":"[masked]","n":{"x":"[masked]"}})"},
      {Reply::json(200, R"(["leak-at-2"])"),
       "server error: Invalid json response: invalid length 1, expected struct Token with 2 "
       "elements",
       R"(Failed to decode Token: ["[masked]"])"},
      {Reply::text(200, "access_token=leak-at-3&refresh_token=leak-rt-3"),
       "server error: Invalid json response: ",
       "Invalid response: " + url("/oauth/access_token") + " \n[masked]"},
  };
  for (const Case& k : cases) {
    service_.fail("POST", "/oauth/access_token", k.reply);
    auto refreshed = c.refresh();
    ASSERT_FALSE(refreshed);
    EXPECT_TRUE(refreshed.error().text().starts_with(k.error)) << refreshed.error().text();
    // The first reply does hold a new access token, but half a pair must not replace the stored
    // one.
    EXPECT_EQ(c.get_token(), before);
    EXPECT_NE(log().find(k.logged), std::string::npos) << k.logged << "\n" << log();
  }
  // The shared beginnings cover the numbered secrets of all three rows in one pass.
  for (const char* secret : {"leak-at", "leak-rt"}) EXPECT_EQ(log().find(secret), std::string::npos);
  // A client that was never given a pair fails with an error of its own.
  EXPECT_EQ(client().refresh().error().text(), "server error: no token pair is stored to refresh");
}

// A 403 whose message contains "Token" leads to one refresh and one repeat of the call. Whatever
// the repeat answers is final.
TEST_F(ClientTest, ARefusedTokenRefreshesOnceAndRepeatsOnce) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool auto_refresh;
    std::function<ApiResult(const Client&)> call;
    std::string path;
    std::string outcome;  // prefix
    // Requests that reach path during the call, the repeat included.
    std::size_t calls;
    std::size_t refreshes;
  };
  auto get_pin = [](const Client& c) { return c.get_pin(1); };
  // "expired" counts 3 requests for /users/me: the refused one, one made by the refresh itself and
  // the repeat. The pin rows use a path the refresh does not touch, so a repeat makes 2. No pin 1
  // exists, so "404, Not found" after a refusal shows that the repeat got through to the service.
  // When the refresh fails, its own error is returned in place of the refusal and nothing is
  // repeated. "token expired" in lower case does not match and is returned as it came.
  const Case cases[] = {
      {"expired", [&] { service_.expire_access_tokens(); }, true,
       [](const Client& c) { return c.get_user_info(); }, "/users/me", R"(ok {"avatar")", 3, 1},
      {"lower case", [&] { service_.refuse("GET", "/pins/1/raw", 403, "token expired"); }, true,
       get_pin, "/pins/1/raw", "api error: 403, token expired", 1, 0},
      {"not found", [] {}, true, get_pin, "/pins/1/raw", "api error: 404, Not found", 1, 0},
      {"second refusal", [&] { service_.refuse("GET", "/pins/1/raw", 403, "Token invalid", 2); },
       true, get_pin, "/pins/1/raw", "api error: 403, Token invalid", 2, 1},
      {"refresh fails",
       [&] {
         service_.refuse("GET", "/pins/1/raw", 403, "Token invalid");
         Reply dropped;  // not HTTP: a transport failure libcurl does not retry
         dropped.raw = "not http\r\n";
         service_.fail("POST", "/oauth/access_token", dropped);
       },
       true, get_pin, "/pins/1/raw", "http error: curl error: ", 1, 1},
      {"rule off", [&] { service_.refuse("GET", "/pins/1/raw", 403, "Token invalid"); }, false,
       get_pin, "/pins/1/raw", "api error: 403, Token invalid", 1, 0},
      {"delete", [&] { service_.refuse("DELETE", "/pins/1/", 403, "Token invalid"); }, true,
       [](const Client& c) { return c.delete_pin(1); }, "/pins/1/", "api error: 404, Not found",
       2, 1},
  };
  for (const Case& k : cases) {
    // Each row gets a new pair, since the first row expires the access tokens issued so far.
    const Client c = builder(signed_in()).auto_refresh_token(k.auto_refresh).build();
    const Token before = *c.get_token();
    k.arrange();
    const std::size_t refreshes = service_.refreshes();
    // Only the delete row uses "/pins/1/", so the path is enough to tell the method.
    const std::size_t calls = service_.count(k.path == "/pins/1/" ? "DELETE" : "GET", k.path);
    const std::string got = outcome(k.call(c));
    EXPECT_TRUE(got.starts_with(k.outcome)) << k.name << ": " << got;
    EXPECT_EQ(service_.count(k.path == "/pins/1/" ? "DELETE" : "GET", k.path) - calls, k.calls)
        << k.name;
    EXPECT_EQ(service_.refreshes() - refreshes, k.refreshes) << k.name;
    if (k.name == "expired") {
      EXPECT_NE(c.get_token(), before);
    }
  }
}

// HTTP's own refusal of the token sent (401) with no refusal of the service's in the body is
// answered as the service's 403: one refresh and one repeat. The service's own {"err": 401}
// keeps its code; without a token sent there is nothing to refresh.
TEST_F(ClientTest, AnHttpRefusalOfTheTokenRefreshesOnceAndRepeatsOnce) {
  struct Case {
    std::string name;
    bool signed_in;
    std::function<void()> arrange;
    std::string outcome;  // prefix
    std::size_t calls;
    std::size_t refreshes;
  };
  const std::string path = "/pins/1/raw";
  // Page and object alike count as a refusal when they carry no "err". After the refresh the
  // missing pin answers 404, which shows that the repeat was accepted. Two refusals in a row end
  // as "401, Unauthorized" after 2 calls and 1 refresh.
  const Case cases[] = {
      {"expired, a gateway's page", true,
       [&] {
         service_.refuse_tokens_with("/", Reply::text(401, "<h1>401 Unauthorized</h1>"));
         service_.expire_access_tokens();
       },
       "api error: 404, Not found", 2, 1},
      {"empty object", true, [&] { service_.fail("GET", path, Reply::json(401, "{}")); },
       "api error: 404, Not found", 2, 1},
      {"second refusal", true,
       [&] { service_.fail("GET", path, Reply::json(401, R"({"error":"x"})"), 2); },
       "api error: 401, Unauthorized", 2, 1},
      {"the service's own code", true,
       [&] { service_.fail("GET", path, Reply::json(401, R"({"err":401,"msg":"Gone"})")); },
       "api error: 401, Gone", 1, 0},
      {"no token sent", false, [] {}, "api error: 401, Login required", 1, 0},
  };
  for (const Case& k : cases) {
    const Client c = k.signed_in ? client(signed_in()) : client();
    k.arrange();
    const std::size_t refreshes = service_.refreshes();
    const std::size_t calls = service_.count("GET", path);
    const std::string got = outcome(c.get_pin(1));
    EXPECT_TRUE(got.starts_with(k.outcome)) << k.name << ": " << got;
    EXPECT_EQ(service_.count("GET", path) - calls, k.calls) << k.name;
    EXPECT_EQ(service_.refreshes() - refreshes, k.refreshes) << k.name;
    // Removes what this row arranged, so that it cannot reach the rows that follow.
    service_.clear_knobs();
  }
}

// Clients copied from one base must agree on a single refresh: the first to get there renews the
// pair and the others repeat their calls with it.
TEST_F(ClientTest, ConcurrentRefusalsShareOneRefresh) {
  constexpr std::size_t kThreads = 8;
  const Client base = client(signed_in());
  service_.expire_access_tokens();
  // All eight requests are refused before any refresh can begin.
  service_.hold("GET", "/users/me", kThreads);
  // Sized in advance, so each thread writes its own element and the vector never reallocates under
  // them.
  std::vector<ApiResult> results(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it, and each thread owns
    // its copy of the client.
    threads.emplace_back([&, i, copy = base] { results[i] = copy.get_user_info(); });
  }
  for (std::thread& t : threads) t.join();
  for (const ApiResult& r : results) EXPECT_TRUE(r) << r.error().text();
  EXPECT_EQ(service_.refreshes(), 1u);
  // 8 refused requests, 8 repeats and 1 made by the single refresh, 17 in all.
  EXPECT_EQ(service_.count("GET", "/users/me"), 2 * kThreads + 1);
}

// A login through one copy changes the token that the other copy sends, since both use the same
// store.
TEST_F(ClientTest, CopiesShareTheStore) {
  const Client a = client(signed_in());
  const Client b = a;
  auto auth = b.login(models::GrantType{models::GrantType::Password{"anna", "correct horse"}});
  ASSERT_TRUE(auth);
  EXPECT_EQ(a.get_token()->access_token, auth->access_token);
  ASSERT_TRUE(a.get_user_info());
  EXPECT_EQ(*service_.requests().back().header("authorization"), "Bearer " + auth->access_token);
  // With no pair stored, get_auth succeeds with an empty value and sends nothing: being signed out
  // is not an error.
  const Client none = client();
  const std::size_t sent = service_.requests().size();
  auto account = none.get_auth();
  ASSERT_TRUE(account);
  EXPECT_FALSE(*account);
  EXPECT_EQ(service_.requests().size(), sent);
}

}  // namespace
}  // namespace tuvel_nuvolk::client
