/*
 * Turns a list of import entries into pin requests in one pass, keeping the order of the entries.
 * Files and web addresses pass through, while each folder is walked by a visitor that calls back
 * for files found and for paths it could not read. Both callbacks append to the same result.
 */
#include "library/media/import/expand_paths.h"

#include <array>
#include <system_error>

#include "base/text/utf8.h"
#include "library/util/files.h"

namespace tuvel_library::import {

namespace {

namespace fs = std::filesystem;

// In lower case and without the dot, as the extension is compared after lowering.
constexpr std::array<std::string_view, 6> kImageExts = {"jpg", "jpeg", "png", "gif", "tif", "tiff"};

}  // namespace

bool has_image_extension(const fs::path& path) {
  const std::string text = path.string();
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // "trip.v2.JPG" goes on with "JPG"; "photo" and ".png" are turned down.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (!tuvel_base::is_valid_utf8(text) || !tuvel_base::is_valid_utf8(ext)) return false;
  // Only A to Z are lowered, so the result does not depend on the locale.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view known : kImageExts) {
    if (ext == known) return true;
  }
  return false;
}

std::string folder_board_title(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  // "/pics/cats/" has an empty last component here and becomes "/pics/cats", titled "cats"; a root
  // stays without a name.
  if (p.filename().empty()) p = p.parent_path();  // a trailing separator
  const std::string name = p.filename().string();
  if (name.empty() || !tuvel_base::is_valid_utf8(name)) return "Untitled";
  return name;
}

Expansion expand_paths(std::vector<models::CreatePinData> entries, bool recursive,
                       const NewBoard& new_board) {
  Expansion out;
  const auto unreadable = [&](const fs::path& path, std::error_code ec) {
    out.unreadable.push_back({path.string(), error::CauseFormat<std::error_code>::text(ec)});
  };
  for (models::CreatePinData& entry : entries) {
    std::error_code ec;
    // A remote entry is accepted before the disk is asked about its path.
    if (entry.is_remote() || fs::is_regular_file(entry.path, ec)) {
      out.requests.push_back(std::move(entry));
      continue;
    }
    if (!fs::is_directory(entry.path, ec)) {
      // Something is there that cannot be looked at (a link loop, a folder on the way that
      // cannot be entered); a path naming nothing is dropped.
      if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        unreadable(entry.path, ec);
      }
      continue;
    }
    // Settled before the walk, so that all images of the folder share one board.
    std::optional<std::int64_t> board = entry.board_id;
    if (!board && new_board) board = new_board(folder_board_title(entry.path));
    util::visit_readable_files(
        entry.path, recursive,
        [&](const fs::path& path) {
          if (has_image_extension(path)) {
            out.requests.push_back(models::CreatePinData::from_path(path.string(), board));
          }
        },
        unreadable);
  }
  return out;
}

}  // namespace tuvel_library::import
