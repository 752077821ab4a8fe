#pragma once

// The core's only way to the clipboard: each operation starts the helper program tuvel-native
// once, waits for it (within a time limit) and reads its exit status and, for reading, its output.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace tuvel_core::library::actions::pasteboard {

// The main thread waits for the helper; one that hangs is stopped after this.
inline constexpr std::chrono::milliseconds kHelperTimeLimit{10'000};
// A joined list up to this size goes as one argument, a longer one on the helper's standard
// input: one argument may hold at most 128 KiB, and all of them with the environment 2 MiB.
inline constexpr std::size_t kMaxArgumentBytes = 32 * 1024;

struct Helper {
  std::filesystem::path program;
  std::chrono::milliseconds time_limit = kHelperTimeLimit;
};

// "tuvel-native" in the folder of the running program; not checked for existence.
std::expected<std::filesystem::path, error::Error> tuvel_native_exe();

// Puts `paths` on the clipboard as a file list, in order. An empty list starts no helper and
// changes nothing. A name the helper's ";;;"-joined list cannot carry unchanged is refused.
std::expected<void, error::Error> write_files(std::vector<std::string> paths);
std::expected<void, error::Error> write_files(std::vector<std::string> paths, const Helper& helper);

// The paths of the file list on the clipboard, in order.
std::expected<std::vector<std::string>, error::Error> read_files();
std::expected<std::vector<std::string>, error::Error> read_files(const Helper& helper);

}  // namespace tuvel_core::library::actions::pasteboard
