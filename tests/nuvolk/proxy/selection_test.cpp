/*
 * Checks how proxy answers are parsed and how a `ProxySelection` caches, purges and orders its
 * choices. A question goes from the selection to its resolver, whose text is parsed into proxies;
 * the first live one is kept under the URL's scheme and authority, with direct as the fallback.
 * The fixture drives this with a clock that moves only when a test changes `now_`, and with a
 * resolver that logs the URLs it is asked about. The length of that log tells a cached choice from
 * a fresh one.
 */
#include "nuvolk/proxy/selection.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tuvel_nuvolk::proxy {
namespace {

http::Uri uri(std::string_view text) { return *http::Uri::parse(text); }

TEST(ProxyAnswers, Forms) {
  // An entry is one upper-case keyword, one space and an address without spaces; an entry of
  // another form is dropped without spoiling the rest. `DIRECT` adds nothing to the list, even in
  // first place, so "DIRECT; PROXY a:1" yields just a:1. White space around an entry is trimmed,
  // and the address itself is not checked.
  const std::pair<const char*, std::vector<Proxy>> cases[] = {
      {"DIRECT", {}},
      {"PROXY a:1; DIRECT", {Proxy::http("a:1")}},
      {"DIRECT; PROXY a:1", {Proxy::http("a:1")}},
      {"HTTP a:1;SOCKS5 10.0.0.2:1080 ; SOCKS4 s4:9", {Proxy::http("a:1"),
                                                        Proxy::socks5("10.0.0.2:1080"),
                                                        Proxy::socks4("s4:9")}},
      {"proxy a:1", {}},
      {"PROXY", {}},
      {"PROXY a:1 b", {}},
      {"PROXY  a:1", {}},
      {";;", {}},
      {"", {}},
      {"SOCKS a:1", {}},
      {"\tPROXY weird-address\n", {Proxy::http("weird-address")}},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(parse_answer(answer), expected) << answer;
}

TEST(ProxyAnswers, DisplayFormsReadBack) {
  for (const Proxy& p : {Proxy::http("10.0.0.1:3128"), Proxy::socks5("h:1"), Proxy::socks4("h:2")}) {
    EXPECT_EQ(parse_answer(p.display()), std::vector<Proxy>{p}) << p.display();
  }
  // Direct reads back as an empty list, not as a list holding a direct proxy, which is why it
  // stands outside the loop above.
  EXPECT_EQ(parse_answer(Proxy::direct().display()), std::vector<Proxy>{});
  EXPECT_EQ(Proxy::http("10.0.0.1:3128").display(), "HTTP 10.0.0.1:3128");
  EXPECT_EQ(Proxy::socks5("h:1").debug(), "Socks5(h:1)");
  EXPECT_EQ(Proxy::direct().debug(), "Direct");
  EXPECT_EQ(Proxy::socks4("h:2").to_curl_proxy_type(), 4);
  EXPECT_EQ(Proxy::direct().to_curl_proxy_type(), std::nullopt);
}

// A resolver that answers a fixed text and counts the questions.
class CountingResolver final : public ProxyResolver {
 public:
  // The log is held by reference because `answer()` replaces the resolver during a test, while the
  // questions must go on adding up in one place.
  CountingResolver(std::string answer, std::vector<std::string>& asked)
      : answer_(std::move(answer)), asked_(asked) {}
  std::optional<std::string> resolve_proxy(const http::Uri& u) override {
    asked_.push_back(u.text());
    return answer_;
  }

 private:
  std::string answer_;
  std::vector<std::string>& asked_;
};

class SelectionTest : public ::testing::Test {
 protected:
  void answer(std::string text) {
    selection_.set_proxy_resolver(std::make_unique<CountingResolver>(std::move(text), asked_));
  }
  Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
  // The selection calls this lambda for the time, so a change to `now_` is seen at its next call
  // without any sleeping.
  ProxySelection selection_{[this] { return now_; }};
  std::vector<std::string> asked_;
};

TEST_F(SelectionTest, ChoicesAreKeptFiftyNineWholeSeconds) {
  answer("PROXY a:1");
  // The advances add up. The question asked at 60 s starts a new term, so the last step, at 119 s,
  // finds a choice 59 s old and the count stays at 2.
  const std::pair<std::chrono::milliseconds, std::size_t> steps[] = {
      {std::chrono::milliseconds(0), 1},
      {std::chrono::milliseconds(59'999), 1},  // 59 whole seconds old
      {std::chrono::milliseconds(1), 2},       // 60 seconds: asked again
      {std::chrono::milliseconds(59'000), 2},
  };
  for (const auto& [advance, questions] : steps) {
    now_ += advance;
    EXPECT_EQ(selection_.resolve_proxy(uri("https://api.example/x")), Proxy::http("a:1"));
    EXPECT_EQ(asked_.size(), questions) << advance.count();
  }
}

TEST_F(SelectionTest, KeysAreSchemeAndAuthorityAsWritten) {
  answer("DIRECT");
  for (const char* text : {"https://api.example/a", "https://api.example/b?q", "http://api.example/",
                           "https://api.example:443/", "https://API.example/", "api.example:80"}) {
    EXPECT_TRUE(selection_.resolve_proxy(uri(text)).is_direct());
  }
  // Six URLs give five questions: /b?q shares its key with /a, as path and query are not part of
  // it. Nothing is normalised, so an explicit default port or a capital letter makes a key of its
  // own.
  EXPECT_EQ(asked_, (std::vector<std::string>{"https://api.example/a", "http://api.example/",
                                             "https://api.example:443/", "https://API.example/",
                                             "api.example:80"}));
  // No authority: direct, nothing asked, nothing kept.
  EXPECT_TRUE(selection_.resolve_proxy(uri("/relative")).is_direct());
  EXPECT_EQ(asked_.size(), 5u);
}

TEST_F(SelectionTest, DeadProxiesAreSkippedForThreeHundredSeconds) {
  answer("PROXY a:1; PROXY b:2");
  const http::Uri u = uri("https://api.example/");
  EXPECT_EQ(selection_.resolve_proxy(u), Proxy::http("a:1"));
  selection_.add_dead_proxy(Proxy::http("a:1"));
  now_ += std::chrono::seconds(299);
  EXPECT_TRUE(selection_.is_proxy_dead(Proxy::http("a:1")));
  EXPECT_EQ(selection_.resolve_proxy(u), Proxy::http("b:2"));  // the purged key asks again
  EXPECT_EQ(asked_.size(), 2u);
  // Now both entries are dead, so the next call falls back to direct, and that choice is cached at
  // 299 s like any other.
  selection_.add_dead_proxy(Proxy::http("b:2"));
  EXPECT_TRUE(selection_.resolve_proxy(u).is_direct());
  now_ += std::chrono::seconds(1);  // a:1 marked 300 s ago: alive again
  EXPECT_FALSE(selection_.is_proxy_dead(Proxy::http("a:1")));
  EXPECT_TRUE(selection_.resolve_proxy(u).is_direct()) << "the direct choice is still cached";
  // At 360 s the direct choice is 61 s old and is asked for again. a:1 has been alive since 300 s
  // and comes first in the answer, so it wins; b:2, marked at 299 s, is still dead.
  now_ += std::chrono::seconds(60);
  EXPECT_EQ(selection_.resolve_proxy(u), Proxy::http("a:1"));
  EXPECT_FALSE(selection_.is_proxy_dead(Proxy::direct()));
}

TEST_F(SelectionTest, MarkingPurgesOnlyTheKeysOfThatProxy) {
  selection_.set_proxy_resolver(std::make_unique<CountingResolver>("SOCKS5 s:1", asked_));
  EXPECT_EQ(selection_.resolve_proxy(uri("http://one.example/")), Proxy::socks5("s:1"));
  // A new resolver does not clear the cache. That is why one.example still gives the SOCKS5 proxy
  // further down, though the resolver would by then answer a:1.
  answer("PROXY a:1");
  EXPECT_EQ(selection_.resolve_proxy(uri("http://two.example/")), Proxy::http("a:1"));
  selection_.add_dead_proxy(Proxy::http("a:1"));
  selection_.add_dead_proxy(Proxy::direct());  // ignored
  EXPECT_EQ(selection_.resolve_proxy(uri("http://one.example/")), Proxy::socks5("s:1"));
  // Marking a:1 purged this key, so the resolver is asked a second time; its one entry is dead,
  // which leaves direct.
  EXPECT_TRUE(selection_.resolve_proxy(uri("http://two.example/")).is_direct());
  EXPECT_EQ(asked_, (std::vector<std::string>{"http://one.example/", "http://two.example/",
                                             "http://two.example/"}));
}

TEST(ProxyResolvers, DefaultAndConstant) {
  ProxySelection selection;
  EXPECT_TRUE(selection.resolve_proxy(uri("https://a.example/")).is_direct());
  selection.set_proxy_resolver(
      std::make_unique<ConstantProxyResolver>(Proxy::http("10.0.0.1:3128").display()));
  EXPECT_EQ(selection.resolve_proxy(uri("https://b.example/")), Proxy::http("10.0.0.1:3128"));
}

// The ways one connection tries: the choice, the answer's live entries after it, direct last;
// a cached choice gives the same chain, less what died since.
TEST_F(SelectionTest, TheChainIsTheChoiceThenTheLaterLiveEntriesThenDirect) {
  const Proxy a = Proxy::http("a:1");
  const Proxy b = Proxy::socks5("b:2");
  const std::pair<const char*, std::vector<Proxy>> cases[] = {
      {"DIRECT", {Proxy::direct()}},
      {"PROXY a:1; DIRECT", {a, Proxy::direct()}},
      {"PROXY a:1; SOCKS5 b:2", {a, b, Proxy::direct()}},
      {"junk; SOCKS5 b:2; DIRECT", {b, Proxy::direct()}},
  };
  // A fresh host for each case gives a fresh key; with one shared host the second case would get
  // the first one's cached choice.
  int host = 0;
  for (const auto& [text, expected] : cases) {
    answer(text);
    const std::string url = "https://h" + std::to_string(++host) + ".example/";
    EXPECT_EQ(selection_.resolve_chain(uri(url)), expected) << text;
  }
  answer("PROXY a:1; SOCKS5 b:2; PROXY c:3");
  const http::Uri u = uri("https://chain.example/");
  EXPECT_EQ(selection_.resolve_chain(u).size(), 4u);
  const std::size_t asked = asked_.size();
  // b:2 is not the choice but a later entry, so its death purges nothing: the cached answer is
  // used again and b:2 is merely left out of the chain.
  selection_.add_dead_proxy(b);
  EXPECT_EQ(selection_.resolve_chain(u), (std::vector<Proxy>{a, Proxy::http("c:3"), Proxy::direct()}));
  EXPECT_EQ(asked_.size(), asked) << "a choice still alive is kept";
  // a:1 is the choice itself, so its key is purged and the next call picks anew: with a:1 and b:2
  // dead, c:3 leads the chain and is also what `resolve_proxy` returns.
  selection_.add_dead_proxy(a);
  EXPECT_EQ(selection_.resolve_chain(u), (std::vector<Proxy>{Proxy::http("c:3"), Proxy::direct()}));
  EXPECT_EQ(selection_.resolve_proxy(u), Proxy::http("c:3"));
}

}  // namespace
}  // namespace tuvel_nuvolk::proxy
