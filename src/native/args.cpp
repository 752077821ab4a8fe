/*
 * Scans the command line in one pass from left to right, and cuts a file list into its paths. Of
 * the two ways to name the files to copy, the later one on the command line wins, since each
 * clears the other.
 */
#include "native/args.h"

namespace tuvel_native {
namespace {

constexpr std::string_view kSeparator = ";;;";

}  // namespace

Options scan(const std::vector<std::string_view>& args) {
  Options options;
  for (std::size_t i = 1; i < args.size();) {
    std::string_view arg = args[i];
    std::optional<std::string>* slot = arg == "--copy_files"        ? &options.copy_files
                                       : arg == "--set_folder_icon" ? &options.set_folder_icon
                                       : arg == "--hide_extension"  ? &options.hide_extension
                                                                    : nullptr;
    if (slot != nullptr) {
      // Only the last argument can lack its value, so nothing is left to scan. A value is taken
      // whatever it looks like: after "--copy_files", "--read_files" is a file list.
      if (i + 1 >= args.size()) break;
      *slot = std::string(args[i + 1]);
      if (slot == &options.copy_files) options.copy_files_from_stdin = false;
      i += 2;
      continue;
    }
    if (arg == "--copy_files_stdin") {
      options.copy_files_from_stdin = true;
      options.copy_files.reset();
    } else if (arg == "--read_files") {
      options.read_files = true;
    } else if (arg == "--read_files_nul") {
      options.read_files = true;
      options.read_files_nul = true;
    }
    ++i;
  }
  return options;
}

std::vector<std::string> split_paths(std::string_view value) {
  std::vector<std::string> pieces;
  while (true) {
    std::size_t at = value.find(kSeparator);
    // Without a further separator `at` is npos and substr takes all that is left. "a;;;" gives "a"
    // and an empty piece.
    pieces.emplace_back(value.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    value.remove_prefix(at + kSeparator.size());
  }
}

}  // namespace tuvel_native
