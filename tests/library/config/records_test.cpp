// The stored records of the configuration: host settings, library status and shutdown status.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "library/config/hosts.h"
#include "library/config/library_status.h"

namespace tuvel_library::config {
namespace {

template <class T>
json::Result<T> read(std::string_view text) {
  auto v = json::parse(text, json::ObjectModel::Document);
  if (!v) return std::unexpected(std::move(v.error()));
  return T::deserialize(std::move(*v));
}

struct Refusal {
  std::string text;
  std::string error;
};

// T appears in no parameter, so a caller has to name it. A failed ASSERT_FALSE leaves only this
// function, and the calling test goes on.
template <class T>
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    auto r = read<T>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

TEST(HostsTest, BuiltInHostsAreReservedNamesUnlessOverridden) {
  // Needs an environment without TUVEL_API_HOST and TUVEL_IMG_HOST, and is taken before they are
  // set, since it is the reference for the overridden hosts below.
  const Hosts builtin = Hosts::builtin();
  EXPECT_EQ(builtin.web_host, "nuvolk.example");
  EXPECT_EQ(builtin.api_host, "api.nuvolk.example");
  EXPECT_EQ(builtin.sync_host, "sync.nuvolk.example");
  EXPECT_TRUE(builtin.img_host.ends_with(".example"));
  EXPECT_TRUE(builtin.web_secure && builtin.api_secure && builtin.sync_secure);
  EXPECT_FALSE(builtin.img_secure);

  ::setenv("TUVEL_API_HOST", "127.0.0.1:8001", 1);
  ::setenv("TUVEL_IMG_HOST", "", 1);
  // The variables are looked up again at this call. An empty one counts as not set, so img_host
  // stays built in. Both are removed before the checks, so a failed check leaves no override
  // behind for later tests.
  const Hosts hooked = Hosts::builtin();
  ::unsetenv("TUVEL_API_HOST");
  ::unsetenv("TUVEL_IMG_HOST");
  EXPECT_EQ(hooked.api_host, "127.0.0.1:8001");
  EXPECT_EQ(hooked.img_host, builtin.img_host);
  EXPECT_EQ(hooked.sync_host, builtin.sync_host);
}

TEST(HostsTest, ReadsObjectsAndArraysOfAllEightFields) {
  const std::string text = json::to_text(Hosts::builtin().to_json(), json::KeyOrder::AsStored);
  EXPECT_EQ(text,
            R"({"web_host":"nuvolk.example","web_secure":true,"api_host":"api.nuvolk.example",)"
            R"("api_secure":true,"sync_host":"sync.nuvolk.example","sync_secure":true,)"
            R"("img_host":")" + Hosts::builtin().img_host + R"(","img_secure":false})");
  EXPECT_EQ(read<Hosts>(text).value(), Hosts::builtin());
  // Elements go by position, each host followed by its flag. The flags are the reverse of the
  // built-in ones, so a flag left at its built-in setting would show.
  const Hosts array = read<Hosts>(R"(["w",false,"a",false,"s",false,"i",true])").value();
  EXPECT_EQ(array.web_host, "w");
  EXPECT_EQ(array.img_host, "i");
  EXPECT_TRUE(array.img_secure);
  EXPECT_FALSE(array.sync_secure);
  // Hosts has no defaults to fall back on. The unknown key x does not stand in for img_secure, and
  // a repeated key is reported ahead of the fields still missing. Arrays that are too short
  // (seven) and too long (nine) get different messages.
  expect_refusals<Hosts>({
      {"{}", "missing field `web_host`"},
      {R"({"web_host":"w","web_secure":true,"api_host":"a","api_secure":true,"sync_host":"s",)"
       R"("sync_secure":true,"img_host":"i","x":1})",
       "missing field `img_secure`"},
      {R"({"web_host":"w","web_host":"v"})", "duplicate field `web_host`"},
      {R"(["w",true,"a",true,"s",true,"i"])",
       "invalid length 7, expected struct Hosts with 8 elements"},
      {R"(["w",true,"a",true,"s",true,"i",true,1])",
       "invalid length 9, expected 8 elements in sequence"},
  });
}

TEST(LibraryStatusTest, ReadsEveryStatusAsObjectOrArray) {
  using S = LibraryStatus;
  struct Case {
    std::string text;
    S expected;
  };
  // The timestamp may come before the status that decides whether it is needed, so the order of
  // keys must not matter. In an array the status comes first. Timestamps are signed, as -4 shows.
  for (const Case& c : std::vector<Case>{
           {R"({"status":"init"})", {S::Init{}}},
           {R"({"other":1,"status":"importing"})", {S::Importing{}}},
           {R"({"timestamp":12,"status":"synced"})", {S::Synced{12}}},
           {R"({"status":"ready","timestamp":-4})", {S::Ready{-4}}},
           {R"(["init"])", {S::Init{}}},
           {R"(["ready",7])", {S::Ready{7}}},
       }) {
    auto r = read<S>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.text;
    // Unknown keys are gone after reading, so the written text is read again and compared as a
    // value, not with the input text.
    EXPECT_EQ(read<S>(json::to_text(r->to_json(), json::KeyOrder::AsStored)).value(), *r);
  }
  // Variant names must match in case. The length in the last message counts what follows the
  // status, so an array holding just the status has length 0.
  expect_refusals<S>({
      {R"({"timestamp":1})", "missing field `status`"},
      {R"({"status":"Synced"})",
       "unknown variant `Synced`, expected one of `init`, `importing`, `synced`, `ready`"},
      {R"({"status":"synced"})", "missing field `timestamp`"},
      {R"({"status":"synced","timestamp":"12"})",
       "invalid type: string \"12\", expected i64"},
      {R"({"status":"init","status":"init"})", "duplicate field `status`"},
      {R"({"status":"ready","timestamp":1,"timestamp":2})", "duplicate field `timestamp`"},
      {R"(["synced"])",
       "invalid length 0, expected struct variant LibraryStatus::Synced with 1 element"},
  });
}

TEST(ShutdownTest, ReadsAndWritesItsTwoStatuses) {
  EXPECT_EQ(read<Shutdown>(R"({"status":"graceful"})").value(), Shutdown{Shutdown::Graceful{}});
  EXPECT_EQ(json::to_text(Shutdown{Shutdown::Graceful{}}.to_json()), R"({"status":"graceful"})");
  expect_refusals<Shutdown>(
      {{R"({"status":"ok"})", "unknown variant `ok`, expected `crashed` or `graceful`"}});
}

}  // namespace
}  // namespace tuvel_library::config
