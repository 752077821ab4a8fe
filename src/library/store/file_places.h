#pragma once

#include <filesystem>
#include <string>

namespace tuvel_library::models {

// Where a pin's files are found: the library's masters folder and the service's image host.
struct FilePlaces {
  std::filesystem::path master_root;
  std::string img_host;
};

}  // namespace tuvel_library::models
