#pragma once

// What an import of files, folders and web addresses becomes: one pin request per file or
// address. A file or address is taken as it is; a folder gives its files whose extension names an
// image (jpg, jpeg, png, gif, tif, tiff, in any case), with or without its sub-folders, on the
// folder entry's board or on a new board made for the folder; a path that names nothing is
// dropped, and what cannot be read is listed beside the requests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/store/create_pin_data.h"

namespace tuvel_library::import {

// Makes a board with the title and gives its id; none when it could not be made.
using NewBoard = std::function<std::optional<std::int64_t>(const std::string& title)>;

// An entry, or something inside an imported folder, that could not be read.
struct Unreadable {
  std::string path;
  std::string reason;  // the system's error, as "Permission denied (os error 13)"

  bool operator==(const Unreadable&) const = default;
};

struct Expansion {
  std::vector<models::CreatePinData> requests;
  // In the order met. A folder that cannot be listed, or whose sub-folder cannot, still gives
  // the images that could be listed.
  std::vector<Unreadable> unreadable;
};

// `new_board` is called once per folder entry without a board of its own; without one, such
// folders' images go to no board.
Expansion expand_paths(std::vector<models::CreatePinData> entries, bool recursive,
                       const NewBoard& new_board);

// Whether a file inside an imported folder is taken: the text after its name's last dot (none
// when the only dot opens the name), in lower case, is an image extension.
bool has_image_extension(const std::filesystem::path& path);

// A folder's board title: its last component, or "Untitled" when it has none (a root) or that is
// not valid text.
std::string folder_board_title(const std::filesystem::path& folder);

}  // namespace tuvel_library::import
