#pragma once

#include <filesystem>

namespace tuvel_library::util {

// Whether `inner` is `outer` or lies in it, component by component as written (normalise both
// first); a trailing separator of `outer` does not count.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Whether `path` lies in `root` and is not `root` itself, both as written (normalised) and once
// links are resolved: no name, "..", or link inside the folder leads out of it.
bool lies_below(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tuvel_library::util
