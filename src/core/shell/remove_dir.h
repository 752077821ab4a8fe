#pragma once

// Directory-removal mode: the front end names a tree to delete.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tuvel_core {

// Why `dir` must not be removed (an empty name, the filesystem root, the home folder itself), or
// nothing when it may be.
std::optional<std::string> removal_refusal(const std::string& dir,
                                           const std::optional<std::filesystem::path>& home);

// Deletes the tree, read-only entries included; links are removed, never followed.
std::expected<void, std::string> remove_tree(const std::string& dir);

}  // namespace tuvel_core
