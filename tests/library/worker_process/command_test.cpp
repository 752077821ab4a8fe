// How the core starts a worker process: the command line the child's proxy resolver reads back,
// and the environment that makes the child open the core's own library.

#include "library/worker_process/command.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nuvolk/proxy/proxy_resolver.h"
#include "nuvolk/proxy/selection.h"

namespace tuvel_library::worker_process {
namespace {

using Strings = std::vector<std::string>;
using tuvel_nuvolk::proxy::Proxy;

// Sends each proxy out and back: the entry placed on the command line is given to the resolver,
// which must yield an equal proxy.
TEST(WorkerCommand, TheProxyEntryReadsBackAsTheSameProxyInTheChild) {
  struct Case {
    Proxy proxy;
    std::string entry;
  };
  const Case cases[] = {
      {Proxy::direct(), "DIRECT"},
      {Proxy::http("10.0.0.1:3128"), "PROXY 10.0.0.1:3128"},
      {Proxy::socks5("proxy.example:1080"), "SOCKS5 proxy.example:1080"},
      {Proxy::socks4("10.0.0.2:1081"), "SOCKS4 10.0.0.2:1081"},
  };
  // Only serves as the argument that resolve_proxy needs; each row expects its proxy for the same
  // address.
  const auto uri = tuvel_nuvolk::http::Uri::parse("https://api.example");
  ASSERT_TRUE(uri);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(child_arguments(-5, c.proxy), (Strings{"--task", "-5", "--http_proxy", c.entry}));
    // What the child installs from "--http_proxy".
    tuvel_nuvolk::proxy::ProxySelection selection;
    selection.set_proxy_resolver(
        std::make_unique<tuvel_nuvolk::proxy::ConstantProxyResolver>(proxy_entry(c.proxy)));
    EXPECT_EQ(selection.resolve_proxy(*uri), c.proxy);
  }
  // Element 1 is the task id, and the largest signed 64-bit value must come through without losing
  // digits.
  EXPECT_EQ(child_arguments(9223372036854775807, Proxy::direct())[1], "9223372036854775807");
}

TEST(WorkerCommand, TheChildsFoldersAndSwitchesAreTheCoresOwnWhateverItsEnvironmentSaid) {
  Preferences preferences("/data/lib");
  preferences.set_log_dir("/data/logs");
  preferences.set_master_dir("/data/masters");
  preferences.set_use_custom_dns(true);
  preferences.set_ignore_system_proxy(false);
  preferences.set_filename_as_desc(false);
  // Names are matched whole and without regard to case, and a doubled prefix counts as well, so
  // TUVEL_path and TUVEL_TUVEL_LOG_DIR are dropped. TUVEL_PATHS and XTUVEL_PATH only resemble a
  // setting and stay.
  const Strings environment = {
      "HOME=/home/someone",     "TUVEL_PATH=/elsewhere",      "TUVEL_path=/elsewhere2",
      "TUVEL_TUVEL_LOG_DIR=/x", "TUVEL_Master_Dir=/y",        "TUVEL_USE_CUSTOM_DNS=false",
      "TUVEL_LOG=debug",        "TUVEL_API_HOST=127.0.0.1:5", "TUVEL_PATHS=kept",
      "XTUVEL_PATH=kept",       "TUVEL_PARENT_PID=1",
  };
  // The kept entries come first in their old order, then the values from the preferences, and last
  // the parent id, where 4321 replaces the inherited 1. Dropping the old entries matters because a
  // name present twice could be read with its earlier value.
  EXPECT_EQ(child_environment(environment, preferences, 4321),
            (Strings{"HOME=/home/someone", "TUVEL_LOG=debug", "TUVEL_API_HOST=127.0.0.1:5",
                     "TUVEL_PATHS=kept", "XTUVEL_PATH=kept", "TUVEL_PATH=/data/lib",
                     "TUVEL_LOG_DIR=/data/logs", "TUVEL_MASTER_DIR=/data/masters",
                     "TUVEL_USE_CUSTOM_DNS=true", "TUVEL_IGNORE_SYSTEM_PROXY=false",
                     "TUVEL_FILENAME_AS_DESC=false", "TUVEL_PARENT_PID=4321"}));
}

}  // namespace
}  // namespace tuvel_library::worker_process
