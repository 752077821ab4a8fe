#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tuvel_core::trace {

// The running executable's path, or the debug form of why it cannot be had.
std::expected<std::filesystem::path, std::string> current_exe();

// The name a trace gives this process: the executable's file name when it is valid UTF-8 (nothing
// otherwise); for a path without a file name, the whole path. Logs a warning when the path is
// unknown, or has no file name and is not valid UTF-8.
std::optional<std::string> process_name(
    const std::expected<std::filesystem::path, std::string>& exe);

}  // namespace tuvel_core::trace
