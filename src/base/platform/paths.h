#pragma once

// Where the user's and the program's folders are.

#include <filesystem>
#include <optional>

namespace tuvel_base::platform {

// The user's home folder from the account database (no environment variable is read).
std::optional<std::filesystem::path> home_dir();

// The running executable.
std::filesystem::path executable_path();

}  // namespace tuvel_base::platform
