#include "trace/process_name.h"

#include "base/log.h"
#include "base/platform/paths.h"
#include "base/text/utf8.h"
#include "trace/debug_text.h"

namespace tuvel_core::trace {
namespace {

constexpr std::string_view kLogTarget = "trace";

// The last component when it names a file or folder: "." and a trailing separator are skipped,
// and a path ending in "..", a root or nothing has none.
std::optional<std::string> file_name(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> last;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (!last || *last == ".." || last->has_root_directory() || last->has_root_name()) {
    return std::nullopt;
  }
  return last->native();
}

}  // namespace

std::expected<std::filesystem::path, std::string> current_exe() {
  auto path = tuvel_base::platform::executable_path();
  if (path.empty()) {
    return std::unexpected(fmt::format("Custom {{ message: {} }}",
                                       debug_quoted("the executable's path cannot be read")));
  }
  return path;
}

std::optional<std::string> process_name(
    const std::expected<std::filesystem::path, std::string>& exe) {
  if (!exe) {
    LOG_WARN("Failed to get path to current exe: {}", exe.error());
    return std::nullopt;
  }
  if (auto name = file_name(*exe)) {
    if (!tuvel_base::is_valid_utf8(*name)) return std::nullopt;
    return name;
  }
  const std::string& whole = exe->native();
  if (!tuvel_base::is_valid_utf8(whole)) {
    LOG_WARN("Failed to get string representation: {}", debug_quoted(whole));
    return std::nullopt;
  }
  return whole;
}

}  // namespace tuvel_core::trace
