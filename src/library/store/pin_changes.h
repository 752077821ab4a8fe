#pragma once

// The changesets of `Database::update_pin`: each names the pin columns it sets, in order; an
// optional field left empty leaves its column out. `status` carries the whole flag set the
// caller computed; where a change only marks a step done (thumbnail, palette, hash, master) its
// flags are added to the stored ones, since the jobs that mark one pin run at the same time and
// each read the pin before its work. Also the options of `Database::create_pin`.

#include <cstdint>
#include <optional>
#include <string>

#include "library/store/board.h"
#include "library/store/file_location.h"
#include "library/store/pin_flags.h"
#include "library/util/timestamp.h"

namespace tuvel_library::models {

// The privacy value a pin takes from its board: boards mark privacy with 3, pins with 1, and a
// board's 1 counts as public.
constexpr std::int16_t pin_privacy_of_board(std::int16_t board_privacy) {
  return board_privacy == Board::kPrivate ? 1 : 0;
}

struct CreatePinOptions {
  // Bring the board's used_at, pin_count and covers up to date in the same transaction.
  bool refresh_board = true;
  // A tasks row deleted in the same transaction: the job's own, so that a job that stopped after
  // its commit is never run a second time.
  std::optional<std::int64_t> done_task;
};

// The colour palette found in the image.
struct UpdateImagePalette {
  PinFlags status;
  std::string img_palette;
};

// The file name chosen for a fetched master.
struct UpdateFileName {
  std::string file_name;
};

// What the service returned after a local pin was created there.
struct UpdatePin {
  PinFlags status;
  std::optional<std::int64_t> remote_id;
  std::optional<std::int64_t> remote_board_id;
  std::optional<std::string> file_farm;
  std::optional<std::string> file_bucket;
  std::optional<std::string> file_key;
  std::string img_type;
  std::int32_t img_width = 0;
  std::int32_t img_height = 0;
  std::int32_t img_frames = 1;
  std::optional<std::string> img_theme;
};

// The user's tag edit: the whole new tags text.
struct UpdatePinTags {
  std::string tags;
  Timestamp updated_at;
};

// The thumbnail's status: made (with the image type when the maker gives one) or fetched.
struct UpdateStatus {
  PinFlags status;
  std::optional<std::string> img_type;
};

// Flags taken away from the stored ones (a thumbnail to be made again).
struct RemoveFlags {
  PinFlags flags;
};

// A master file downloaded, repaired or cleared.
struct Downloaded {
  FileLocation file_location = FileLocation::Local;
  PinFlags status;
};

struct FileFetched {
  PinFlags status;
  FileLocation file_location = FileLocation::Local;
  std::int32_t file_length = 0;
};

struct UpdateImageHash {
  PinFlags status;
  std::string img_hash;
};

// The user's description edit.
struct UpdatePinDescription {
  std::string raw_text;
  Timestamp updated_at;
};

struct UpdatePinLink {
  std::string link;
  Timestamp updated_at;
};

}  // namespace tuvel_library::models
