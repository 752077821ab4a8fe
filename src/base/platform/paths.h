#pragma once

// Where the user's and the program's folders are.

#include <filesystem>
#include <optional>

namespace tuvel_base::platform {

// The user's home folder: $HOME when it names an absolute path (the session's home, as every
// program of the platform takes it), else the account database's.
std::optional<std::filesystem::path> home_dir();

// The home folder of the account database, whatever $HOME says.
std::optional<std::filesystem::path> account_home_dir();

// The running executable.
std::filesystem::path executable_path();

}  // namespace tuvel_base::platform
