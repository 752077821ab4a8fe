#pragma once

// tuvel-native's command line: the options it scans for, and the file list an option's value (or
// standard input) carries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tuvel_native {

struct Options {
  std::optional<std::string> copy_files;
  // The value of copy_files comes from standard input (lists too long for one argument).
  bool copy_files_from_stdin = false;
  std::optional<std::string> set_folder_icon;
  std::optional<std::string> hide_extension;
  bool read_files = false;
  // The names read are each followed by a NUL byte instead of a line feed: no path holds one, so
  // every name comes through whole (line breaks included).
  bool read_files_nul = false;
};

// Options are whole arguments, compared byte for byte; anything else is passed over, and so is an
// option that lacks its value. `args[0]` is the program's name.
Options scan(const std::vector<std::string_view>& args);

// The paths of a file list, split at ";;;". Every piece counts, empty ones too: "" gives one
// empty piece.
std::vector<std::string> split_paths(std::string_view value);

}  // namespace tuvel_native
