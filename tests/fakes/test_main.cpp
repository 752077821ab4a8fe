// The main of every test program. Tests run with the user's folders (HOME and the XDG folders) in
// a temporary folder of the program's own, so that no test reads or writes the real home, and
// child processes inherit the same folders.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A death test's child started again from the program keeps the folders of its parent.
bool is_death_test_child(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
  }
  return false;
}

std::optional<fs::path> make_home() {
  std::string pattern = (fs::temp_directory_path() / "tuvel-test-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const fs::path home(pattern);
  const std::pair<const char*, fs::path> folders[] = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_DATA_HOME", home / ".local" / "share"},
      {"XDG_STATE_HOME", home / ".local" / "state"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_RUNTIME_DIR", home / ".run"},
  };
  for (const auto& [name, path] : folders) {
    std::error_code ec;
    fs::create_directories(path, ec);
    fs::permissions(path, fs::perms::owner_all, ec);
    ::setenv(name, path.c_str(), 1);
  }
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  // A child that ends before it has read its input must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<fs::path> home;
  if (!is_death_test_child(argc, argv)) {
    home = make_home();
    if (!home) {
      std::fprintf(stderr, "cannot make a temporary home folder\n");
      return 2;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (home) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(*home, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(*home, ec);
  }
  return status;
}
