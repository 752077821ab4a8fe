#pragma once

// A pin (one image): one row of pins, its 27 fields in column order, and `PinCell`, the part of it
// that a pin grid shows. `Pin::master_path` is the one rule for where a master file lives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/engine.h"
#include "library/sql/expr.h"
#include "library/store/connection.h"
#include "library/store/file_location.h"
#include "library/store/file_places.h"
#include "library/store/pin_flags.h"
#include "library/util/timestamp.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

// A moment in the machine's local time: the wall clock there and that zone's offset from UTC.
struct LocalDateTime {
  Timestamp::Civil civil;
  std::int32_t utc_offset_seconds = 0;

  bool operator==(const LocalDateTime&) const = default;
};

struct PinCell {
  std::int64_t id = 0;
  std::optional<std::int64_t> board_id;
  std::optional<std::int64_t> remote_id;
  std::int32_t img_width = 0;
  std::int32_t img_height = 0;
  std::int32_t img_frames = 1;
  std::string img_type;
  std::optional<std::string> img_theme;  // the first palette colour, not the pin's own theme
  std::optional<std::string> path;       // the master file
  std::optional<std::string> file_key;
  PinFlags status;
  bool is_local = false;
  bool is_private = false;

  // An object of the 13 members, every one always present (ids as decimal strings or null).
  json::Value to_json() const;

  bool operator==(const PinCell&) const = default;
};

struct Pin {
  // `board_id` of a pin whose board was deleted.
  static constexpr std::int64_t kDeletedBoard = -1;

  std::int64_t id = -1;
  std::optional<std::int64_t> remote_id;
  std::optional<std::int64_t> remote_board_id;
  std::optional<std::int64_t> board_id;  // none: in no board; -1: its board was deleted
  std::int32_t media_type = 0;
  std::optional<std::string> link;
  std::optional<std::string> raw_text;
  std::optional<std::string> tags;  // tag names joined by "|"
  Timestamp created_at;
  Timestamp updated_at;
  std::int16_t is_private = 0;
  std::int16_t is_local = 0;
  PinFlags status;
  FileLocation file_location = FileLocation::Local;
  std::optional<std::string> file_url;
  std::string file_name;
  std::int32_t file_length = 0;
  std::optional<std::string> file_farm;
  std::optional<std::string> file_bucket;
  std::optional<std::string> file_key;
  std::string img_type = "image/jpeg";
  std::int32_t img_width = 0;
  std::int32_t img_height = 0;
  std::int32_t img_frames = 1;
  std::optional<std::string> img_theme;
  std::optional<std::string> img_palette;  // unsigned 32-bit colours in decimal joined by ","
  std::optional<std::string> img_hash;

  // The defaults, both timestamps one reading of now in whole seconds.
  static Pin empty();

  bool is_deleted() const { return board_id == kDeletedBoard; }
  // The pieces of `tags` between "|", empty ones dropped, untrimmed.
  std::vector<std::string> get_tags() const;
  // The pieces of `img_palette` that read whole as unsigned 32-bit decimals.
  std::vector<std::uint32_t> get_colors() const;
  // "#rrggbb" of each colour: its three high bytes.
  std::vector<std::string> get_hex_colors() const;
  std::optional<std::string> get_theme() const;
  LocalDateTime local_created_at() const;

  // year/month/day/YYYYMMDD-hhmmss/file name, from the local date and time of `created_at`. The
  // file name is reduced to a plain name first, so the path never leaves its dated folder.
  std::filesystem::path master_path() const;
  // By location: under the masters folder, the service's address, or `file_url`.
  std::optional<std::string> master_file(const FilePlaces& places) const;
  // "http://" + the image host + "/" + file_key when both the bucket and the key are known.
  std::optional<std::string> remote_master_url(const FilePlaces& places) const;
  std::optional<std::string> remote_cover_url(const FilePlaces& places) const;
  // The master address + "_fw320" for an animated pin unless `still`, else + "_/fw/480".
  std::optional<std::string> remote_thumb_url(const FilePlaces& places, bool still) const;
  PinCell as_cell(const FilePlaces& places) const&;
  // The same, its texts moved out of this pin rather than copied.
  PinCell as_cell(const FilePlaces& places) &&;

  // The 27 columns in table order.
  static Pin from_row(store::Row& row);
  // The columns of pin_sql::cell_columns: the fields `as_cell` reads but file_url; every other
  // field keeps its default.
  static Pin from_cell_row(store::Row& row);
  // The columns of an insert in field order: every required one, each optional one only when it
  // has a value (a column left out takes the table's default).
  std::vector<store::Assignment> insert_values() const;

  // An object (keys in any order; the optional texts may be absent, every other key is required)
  // or an array of the 27 values in field order.
  static json::Result<Pin> deserialize(json::Value&& value);
  static json::Result<Pin> from_json_text(std::string_view text);

  bool operator==(const Pin&) const = default;
};

// The questions share their names with the fields they read, so they stand beside the record.
inline bool is_local(const Pin& pin) { return pin.is_local == 1; }
inline bool is_private(const Pin& pin) { return pin.is_private == 1; }

}  // namespace tuvel_library::models
