#include "fakes/test_log.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/log.h"
#include "fakes/child_process.h"

namespace tuvel_test {
namespace {

std::filesystem::path& log_path() {
  static std::filesystem::path path;
  return path;
}

std::filesystem::path kept_log() { return log_path().string() + ".kept"; }

}  // namespace

void use_test_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tuvel-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    log_path() = std::filesystem::path(pattern) / "test.log";
    if (!tuvel_base::log::init({.file = log_path(), .root = tuvel_base::log::Level::Debug})) {
      std::abort();
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(log_path().parent_path(), ec);
    });
  });
}

void redirect_test_log(int fd) {
  // The logger opens its file again when the name no longer leads to the file it holds: the name
  // then leads to the pipe, through each process's own descriptor table.
  std::filesystem::rename(log_path(), kept_log());
  std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), log_path());
}

void end_test_log_redirect() {
  std::filesystem::remove(log_path());
  std::filesystem::rename(kept_log(), log_path());
}

std::string test_log_text() { return read_file(log_path()); }

std::size_t test_log_count(std::string_view part) {
  const std::string text = test_log_text();
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace tuvel_test
