#include "library/worker_process/command.h"

#include <algorithm>
#include <array>

namespace tuvel_library::worker_process {
namespace {

using tuvel_nuvolk::proxy::Proxy;

constexpr std::string_view kPrefix = "TUVEL_";

// The options the child is given, by their names after the prefix.
constexpr std::array<std::string_view, 6> kGiven = {
    "path", "log_dir", "master_dir", "use_custom_dns", "ignore_system_proxy", "filename_as_desc"};

// The option a variable sets, as the program's start-up reads names: the prefix removed as often
// as it repeats, the rest in lower case. Empty for a variable without the prefix.
std::string option_name(std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find('='));
  if (!name.starts_with(kPrefix)) return {};
  while (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
  std::string out(name);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::string flag(bool on) { return on ? "true" : "false"; }

}  // namespace

std::string proxy_entry(const Proxy& proxy) {
  switch (proxy.type()) {
    case Proxy::Type::Direct:
      break;
    case Proxy::Type::Http:
      return "PROXY " + proxy.as_str();
    case Proxy::Type::Socks5:
      return "SOCKS5 " + proxy.as_str();
    case Proxy::Type::Socks4:
      return "SOCKS4 " + proxy.as_str();
  }
  return "DIRECT";
}

std::vector<std::string> child_arguments(std::int64_t task_id, const Proxy& proxy) {
  return {"--task", std::to_string(task_id), "--http_proxy", proxy_entry(proxy)};
}

std::vector<std::string> child_environment(const std::vector<std::string>& environment,
                                           const Preferences& preferences, pid_t parent) {
  const std::string parent_entry = std::string(kParentPidVariable) + "=";
  std::vector<std::string> out;
  out.reserve(environment.size() + kGiven.size() + 1);
  for (const std::string& entry : environment) {
    if (entry.starts_with(parent_entry)) continue;
    if (std::ranges::find(kGiven, option_name(entry)) == kGiven.end()) out.push_back(entry);
  }
  out.push_back("TUVEL_PATH=" + preferences.path().string());
  if (!preferences.log_dir().empty()) out.push_back("TUVEL_LOG_DIR=" + preferences.log_dir());
  out.push_back("TUVEL_MASTER_DIR=" + preferences.master_dir().string());
  out.push_back("TUVEL_USE_CUSTOM_DNS=" + flag(preferences.use_custom_dns()));
  out.push_back("TUVEL_IGNORE_SYSTEM_PROXY=" + flag(preferences.ignore_system_proxy()));
  out.push_back("TUVEL_FILENAME_AS_DESC=" + flag(preferences.filename_as_desc()));
  out.push_back(parent_entry + std::to_string(parent));
  return out;
}

}  // namespace tuvel_library::worker_process
