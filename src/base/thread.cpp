#include "base/thread.h"

#include <pthread.h>

#include "base/panic.h"

namespace tuvel_base {
namespace {
thread_local std::optional<std::string> thread_name;
}

void set_current_thread_name(std::string name) {
  if (name.empty()) return;
  // The kernel keeps at most 15 bytes; our own copy keeps the whole name for the log.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
  thread_name = std::move(name);
}

std::string_view current_thread_name() {
  return thread_name ? std::string_view(*thread_name) : std::string_view("unnamed");
}

std::optional<std::string_view> current_thread_name_if_set() {
  if (!thread_name) return std::nullopt;
  return std::string_view(*thread_name);
}

std::thread spawn_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)]() mutable {
    set_current_thread_name(std::move(name));
    run_reporting_failures(body);
  });
}

}  // namespace tuvel_base
