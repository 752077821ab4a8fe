/*
 * Sets both the preferences path and the master directory to the given path.
 */
#include "library/preferences.h"

namespace tuvel_library {

Preferences::Preferences(std::filesystem::path path) : path_(path), master_dir_(std::move(path)) {}

}  // namespace tuvel_library
