#pragma once

// A data folder as a first import leaves it: the main database with its change-log triggers and,
// when `synced`, the library recorded as imported. Shared by the seed_library helper of the
// black-box tests and the demo.

#include <expected>
#include <filesystem>
#include <string>

namespace tuvel_test {

std::expected<void, std::string> seed_library(const std::filesystem::path& data_dir, bool synced);

}  // namespace tuvel_test
