// The running core's local file server, reached by the `curl` program as the front end reaches
// it: the port it logs, the fixed reply for an image it does not have, and the Host check.

#include <gtest/gtest.h>

#include <string>

#include "blackbox/core_session.h"
#include "fakes/child_process.h"

namespace {

using tuvel_test::CoreSession;
using tuvel_test::TempDir;

std::string curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"-s", "-i", "--max-time", "10"});
  auto r = tuvel_test::run_child(
      {.program = "/usr/bin/curl", .args = std::move(args), .env = tuvel_test::clean_env()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(RunningCoreFileServer, ServesOnTheLoggedPortToItsOwnHostOnly) {
  TempDir dir;
  CoreSession core(dir.path());
  core.start_signed_out();

  const std::string log = core.log();
  const std::string mark = "File Server Listening on port: ";
  const auto at = log.find(mark);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string port = log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
  ASSERT_GT(std::stoi(port), 0);

  const std::string missing = curl({"http://127.0.0.1:" + port + "/thumbs/12345"});
  EXPECT_EQ(missing.size(), 114u) << missing;
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 404")) << missing;
  // A page that reaches the port through another name (DNS rebinding) gets nothing.
  const std::string rebound =
      curl({"-H", "Host: attacker.example:" + port, "http://127.0.0.1:" + port + "/thumbs/12345"});
  EXPECT_TRUE(rebound.starts_with("HTTP/1.1 404")) << rebound;
  EXPECT_EQ(core.finish(), 0);
}

}  // namespace
