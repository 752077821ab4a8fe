#include "core/shell/app.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/panic.h"
#include "base/platform/paths.h"
#include "base/platform/process.h"
#include "base/thread.h"
#include "core/shell/core.h"
#include "core/shell/log_setup.h"
#include "core/shell/options.h"
#include "core/shell/remove_dir.h"
#include "library/worker_process/run.h"
#include "nuvolk/http_client/switches.h"
#include "rpc/io.h"
#include "rpc/loop.h"

namespace tuvel_core {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core";
constexpr int kFatalStatus = 101;

void init_logging(const std::string& log_dir) {
  auto ok = tuvel_base::log::init(log_config(log_dir, std::getenv("TUVEL_LOG")));
  if (!ok) tuvel_base::panic(ok.error());
}

int run(int argc, char** argv, char** envp) {
  Environment env = read_environment(envp);
  auto from_env = options_from_environment(env);
  if (!from_env) tuvel_base::panic(from_env.error());
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto from_args = options_from_arguments(args);
  if (!from_args) tuvel_base::panic(from_args.error());
  Options options = merge_options(std::move(*from_env), *from_args);
  apply_default_dirs(options, tuvel_base::platform::home_dir);

  std::string dump = environment_dump(env);
  std::fputs(dump.c_str(), stderr);
  std::fflush(stderr);

  if (options.remove_dir) {
    // Both homes are refused: $HOME may name another folder than the account's.
    namespace platform = tuvel_base::platform;
    for (const auto& home : {platform::home_dir(), platform::account_home_dir()}) {
      if (auto refusal = removal_refusal(*options.remove_dir, home)) tuvel_base::panic(*refusal);
    }
    // A notice nobody reads (the front end is gone) must not stop the removal.
    std::printf("remove_dir: %s\n", options.remove_dir->c_str());
    std::fflush(stdout);
    if (auto removed = remove_tree(*options.remove_dir); !removed) tuvel_base::panic(removed.error());
    return 0;
  }

  init_logging(*options.log_dir);
  tuvel_base::install_failure_hook();
  tuvel_nuvolk::http_client::announce_switches();

  if (options.task_id) {
    // The channel never starts: standard output carries the worker's message lines only.
    tuvel_library::worker_process::run(preferences(options), *options.task_id, options.http_proxy);
    return 0;
  }

  if (options.version) {
    LOG_INFO("Starting app[v{}] tuvel-core[v{}]: {} ...", *options.version, kCoreVersion,
             quote_path(*options.path));
    if (*options.version != kCoreVersion) {
      LOG_WARN("Version mismatch app[v{}] != core[v{}]", *options.version, kCoreVersion);
    }
  }
  Core core(preferences(options));
  tuvel_rpc::RpcLoop loop(std::make_shared<tuvel_rpc::FdOutput>(STDOUT_FILENO));
  tuvel_rpc::FdInput input(STDIN_FILENO);
  auto ended = loop.mainloop(input, core);
  if (!ended) LOG_ERROR("tuvel-core exited with error:\n{}", ended.error().debug());
  return 0;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  // Output to a reader that has gone fails as a write error, which each writer logs or drops,
  // instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  tuvel_base::platform::tune_heap();
  tuvel_base::set_current_thread_name("main");
  int status = kFatalStatus;
  tuvel_base::run_reporting_failures([&] { status = run(argc, argv, envp); });
  return status;
}

}  // namespace tuvel_core
