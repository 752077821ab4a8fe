/*
 * Checks a resolver that turns a URL into a `resolve_proxy` request on an RPC channel and the
 * reply back into text. The test thread blocks in the resolver while a second thread plays the
 * front end: it waits for the request line in the captured output, reads the id from it and hands
 * the answer to the same peer. The last case puts the resolver behind a `ProxySelection` and sends
 * no answer, so the peer's time limit has to end the wait.
 */
#include "nuvolk/proxy/rpc_proxy_resolver.h"
#include "nuvolk/proxy/selection.h"

#include <gtest/gtest.h>

#include <thread>

#include "rpc/channel_fixture.h"
#include "rpc/peer.h"

namespace tuvel_nuvolk::proxy {
namespace {

using tuvel_rpc::Outcome;
using tuvel_rpc::Value;

struct RpcResolverTest : ::testing::Test {
  std::shared_ptr<tuvel_rpc::testing::CapturedOutput> out =
      std::make_shared<tuvel_rpc::testing::CapturedOutput>();
  tuvel_rpc::RawPeer peer{out};

  // Asks for `url` while a front end answers the request line with `answer` (none: silence).
  std::optional<std::string> ask(std::string_view url, std::optional<Outcome> answer) {
    RpcProxyResolver resolver(peer.box_clone());
    // The output keeps the lines of earlier calls, so the thread waits for one line more than
    // there were before this call and then finds this call's request at the back.
    const std::size_t before = out->lines().size();
    std::thread front_end([&] {
      if (!answer || !out->wait_lines(before + 1)) return;
      auto line = tuvel_rpc::parse_value(out->lines().back());
      peer.handle_response(*tuvel_rpc::as_u64(tuvel_rpc::member(*line, "id")), *answer);
    });
    auto result = resolver.resolve_proxy(*http::Uri::parse(url));
    front_end.join();
    return result;
  }
};

TEST_F(RpcResolverTest, AsksForSchemeAndAuthority) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.example/path?q=1", R"({"url":"https://h.example"})"},
      {"https://h.example:8443/", R"({"url":"https://h.example:8443"})"},
      {"h.example:80", R"({"url":"http://h.example:80"})"},
  };
  for (const auto& [url, params] : cases) {
    EXPECT_EQ(ask(url, Outcome(Value("DIRECT"))), "DIRECT");
    // A pass writes one request line and ids count from 0, so the id is the line count less one:
    // after the third case there are 3 lines and the id is 2.
    EXPECT_EQ(out->lines().back(),
              std::string(R"({"id":)") + std::to_string(out->lines().size() - 1) +
                  R"(,"method":"resolve_proxy","params":)" + params + "}");
  }
  EXPECT_EQ(ask("/no/authority", std::nullopt), std::nullopt);
  EXPECT_EQ(out->lines().size(), 3u) << "nothing is asked without an authority";
}

TEST_F(RpcResolverTest, OnlyATextIsAnAnswer) {
  EXPECT_EQ(ask("https://h.example/", Outcome(Value("PROXY 127.0.0.1:3128"))),
            "PROXY 127.0.0.1:3128");
  EXPECT_EQ(ask("https://h.example/", Outcome(Value())), std::nullopt);
  EXPECT_EQ(ask("https://h.example/", Outcome(Value(5))), std::nullopt);
  EXPECT_EQ(ask("https://h.example/",
                Outcome(std::unexpected(tuvel_rpc::error::Error::remote(
                    tuvel_rpc::RemoteError::custom(1, "no proxy settings"))))),
            std::nullopt);
}

TEST_F(RpcResolverTest, AFrontEndThatNeverAnswersMeansDirect) {
  peer.set_request_time_limit(std::chrono::milliseconds(50));
  ProxySelection selection;
  selection.set_proxy_resolver(std::make_unique<RpcProxyResolver>(peer.box_clone()));
  EXPECT_TRUE(selection.resolve_proxy(*http::Uri::parse("https://h.example/")).is_direct());
  EXPECT_EQ(out->lines().size(), 1u);
}

}  // namespace
}  // namespace tuvel_nuvolk::proxy
