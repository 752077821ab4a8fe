/*
 * Converts pins between table rows, JSON and the smaller cells made for display, and works out
 * where a pin's master file is. Rows are read by position, so the full reader and the shorter cell
 * reader each depend on their own column order. A cell takes its file from the pin's location and
 * its theme from the palette. Paths in the library are computed from the creation time and file
 * name, so a change to either changes where the file is looked for.
 */
#include "library/store/pin.h"

#include <fmt/format.h>

#include <charconv>

#include "library/schema/tables.h"
#include "library/store/id_forms.h"
#include "library/store/local_time.h"
#include "library/store/record_json.h"
#include "library/store/record_values.h"
#include "library/util/color.h"
#include "library/util/safe_name.h"
#include "library/util/time.h"

namespace tuvel_library::models {

namespace {

namespace s = schema;

constexpr auto kPinReader =
    json::record<Pin>(
        "struct Pin", json::field("id", &Pin::id, json::id),
        json::field("remote_id", &Pin::remote_id, json::opt_id),
        json::field("remote_board_id", &Pin::remote_board_id, json::opt_id),
        json::field("board_id", &Pin::board_id, json::opt_id),
        json::field("media_type", &Pin::media_type, json::i32),
        json::optional_field("link", &Pin::link, json::text),
        json::optional_field("raw_text", &Pin::raw_text, json::text),
        json::optional_field("tags", &Pin::tags, json::text),
        json::field("created_at", &Pin::created_at, kTimestampReader),
        json::field("updated_at", &Pin::updated_at, kTimestampReader),
        json::field("is_private", &Pin::is_private, json::i16),
        json::field("is_local", &Pin::is_local, json::i16),
        json::field("status", &Pin::status, json::nested<PinFlags>),
        json::field("file_location", &Pin::file_location, json::reader<&read_file_location>),
        json::optional_field("file_url", &Pin::file_url, json::text),
        json::field("file_name", &Pin::file_name, json::text),
        json::field("file_length", &Pin::file_length, json::i32),
        json::optional_field("file_farm", &Pin::file_farm, json::text),
        json::optional_field("file_bucket", &Pin::file_bucket, json::text),
        json::optional_field("file_key", &Pin::file_key, json::text),
        json::field("img_type", &Pin::img_type, json::text),
        json::field("img_width", &Pin::img_width, json::i32),
        json::field("img_height", &Pin::img_height, json::i32),
        json::field("img_frames", &Pin::img_frames, json::i32),
        json::optional_field("img_theme", &Pin::img_theme, json::text),
        json::optional_field("img_palette", &Pin::img_palette, json::text),
        json::optional_field("img_hash", &Pin::img_hash, json::text))
        .with_array_form();

// An optional "+" and decimal digits, nothing else, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped here: "+7" reads as 7, while "++7" fails on
  // the second plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Both tests are needed: "4294967296" sets the error code because it exceeds 32 bits, while
  // "12a" converts 12 without error but stops before the end.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Calls `take` with each comma-separated piece of `palette` that reads as a colour, in order,
// until it answers false.
template <class Take>
void each_color(std::string_view palette, Take take) {
  // Pieces that are no colour are skipped without ending the walk: "255,,x,16" hands over 255 and
  // 16.
  while (true) {
    const std::size_t comma = palette.find(',');
    // With no comma left, `comma` is npos and the substring is the whole rest, so the last piece
    // is still read before the return below. An empty palette makes one pass and yields nothing.
    if (auto color = parse_u32(palette.substr(0, comma)); color && !take(*color)) return;
    if (comma == std::string_view::npos) return;
    palette.remove_prefix(comma + 1);
  }
}

}  // namespace

json::Value PinCell::to_json() const {
  json::Object o;
  // Matches the 13 members added below; keep it in step when adding one.
  o.reserve(13);
  o.emplace_back("id", i64_as_str(id));
  o.emplace_back("board_id", opt_i64_as_str(board_id));
  o.emplace_back("remote_id", opt_i64_as_str(remote_id));
  o.emplace_back("img_width", img_width);
  o.emplace_back("img_height", img_height);
  o.emplace_back("img_frames", img_frames);
  o.emplace_back("img_type", img_type);
  o.emplace_back("img_theme", opt_text_value(img_theme));
  o.emplace_back("path", opt_text_value(path));
  o.emplace_back("file_key", opt_text_value(file_key));
  o.emplace_back("status", status.to_json());
  o.emplace_back("is_local", is_local);
  o.emplace_back("is_private", is_private);
  return json::Value(std::move(o));
}

Pin Pin::empty() {
  Pin pin;
  pin.created_at = util::current_time();
  // Copied and not read from the clock again, so that a new pin's two times are equal.
  pin.updated_at = pin.created_at;
  return pin;
}

std::vector<std::string> Pin::get_tags() const {
  std::vector<std::string> out;
  if (!tags) return out;
  std::string_view rest = *tags;
  // Tags are separated by bars and empty pieces are dropped: "|cat||red|" gives "cat" and "red".
  while (!rest.empty()) {
    const std::size_t bar = rest.find('|');
    if (bar != 0) out.emplace_back(rest.substr(0, bar));
    // A last tag with no closing bar has been added by the line above, so nothing remains to
    // remove.
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return out;
}

// Colours come in palette order with repeats kept; a missing palette gives an empty list, as does
// one with no readable piece.
std::vector<std::uint32_t> Pin::get_colors() const {
  std::vector<std::uint32_t> out;
  if (!img_palette) return out;
  each_color(*img_palette, [&](std::uint32_t color) {
    out.push_back(color);
    return true;
  });
  return out;
}

std::vector<std::string> Pin::get_hex_colors() const {
  std::vector<std::string> out;
  for (std::uint32_t color : get_colors()) out.push_back(util::rgb_hex(color));
  return out;
}

std::optional<std::string> Pin::get_theme() const {
  // The first colour, without the list: every placed cell asks for it.
  std::optional<std::string> theme;
  if (!img_palette) return theme;
  each_color(*img_palette, [&](std::uint32_t color) {
    theme = util::rgb_hex(color);
    // False stops the walk after the first readable colour, so "x,255,16" takes its theme from
    // 255. The stored `img_theme` plays no part.
    return false;
  });
  return theme;
}

// The offset is the one in force when the pin was created, not today's, so the reading and its
// offset belong together across daylight-saving changes.
LocalDateTime Pin::local_created_at() const {
  return LocalDateTime{store::to_local(created_at).civil(), store::utc_offset_at(created_at)};
}

// A pin created at 14:07:09 local time on 5 March 2024 gives 2024/03/05/20240305-140709, followed
// by the name `safe_base_name` returns. Library files are looked up only by this computed path, so
// a new layout would not find files stored under the old one.
std::filesystem::path Pin::master_path() const {
  const Timestamp::Civil c = local_created_at().civil;
  return std::filesystem::path(fmt::format("{:04}", c.year)) / fmt::format("{:02}", c.month) /
         fmt::format("{:02}", c.day) /
         fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second) /
         util::safe_base_name(file_name);
}

// Works out a place without looking whether a file is there. The result is empty for a remote pin
// lacking its bucket or key, and for a local pin with no `file_url`.
std::optional<std::string> Pin::master_file(const FilePlaces& places) const {
  switch (file_location) {
    case FileLocation::Library:
      return (places.master_root / master_path()).string();
    case FileLocation::Remote:
      return remote_master_url(places);
    case FileLocation::Local:
      break;
  }
  return file_url;
}

std::optional<std::string> Pin::remote_master_url(const FilePlaces& places) const {
  // The bucket must be present even though the URL is built from the key alone.
  if (!file_bucket || !file_key) return std::nullopt;
  return fmt::format("http://{}/{}", places.img_host, *file_key);
}

std::optional<std::string> Pin::remote_cover_url(const FilePlaces& places) const {
  auto url = remote_master_url(places);
  // The suffix goes straight after the key: "abc" becomes "abc_sq490". Without a master URL there
  // is nothing to extend, and the empty result is passed on.
  if (url) *url += "_sq490";
  return url;
}

std::optional<std::string> Pin::remote_thumb_url(const FilePlaces& places, bool still) const {
  auto url = remote_master_url(places);
  // The condition groups as (more than one frame and not `still`). Twelve frames get "_fw320"; a
  // single frame, or any pin when `still` is set, gets "_/fw/480".
  if (url) *url += img_frames > 1 && !still ? "_fw320" : "_/fw/480";
  return url;
}

namespace {

// The three strings are passed in so that one caller can copy them and the other move them.
// Everything else is read from the pin, including the palette through `get_theme`, so a caller
// must not have moved those members out.
PinCell cell_of(const Pin& pin, std::string type, std::optional<std::string> file,
                std::optional<std::string> key) {
  return PinCell{pin.id,
                 pin.board_id,
                 pin.remote_id,
                 pin.img_width,
                 pin.img_height,
                 pin.img_frames,
                 std::move(type),
                 pin.get_theme(),
                 std::move(file),
                 std::move(key),
                 pin.status,
                 models::is_local(pin),
                 models::is_private(pin)};
}

}  // namespace

// Copies the strings and leaves the pin usable; the overload below is chosen for a pin about to be
// discarded.
PinCell Pin::as_cell(const FilePlaces& places) const& {
  return cell_of(*this, img_type, master_file(places), file_key);
}

PinCell Pin::as_cell(const FilePlaces& places) && {
  // The master file first: a remote one is made of the file key.
  std::optional<std::string> file =
      file_location == FileLocation::Local ? std::move(file_url) : master_file(places);
  // Moving these members while also passing the pin by reference works because `cell_of` reads
  // neither of them, nor `file_url`, from the pin.
  return cell_of(*this, std::move(img_type), std::move(file), std::move(file_key));
}

Pin Pin::from_row(store::Row& r) {
  // Each `next` runs in written order, and the values fill the members in declaration order.
  // Neighbours often share a type, as the three optional ids after `id` do, so swapped columns
  // would compile and quietly mix up values.
  return Pin{r.next<std::int64_t>(),
             r.next<std::optional<std::int64_t>>(),
             r.next<std::optional<std::int64_t>>(),
             r.next<std::optional<std::int64_t>>(),
             r.next<std::int32_t>(),
             r.next<std::optional<std::string>>(),
             r.next<std::optional<std::string>>(),
             r.next<std::optional<std::string>>(),
             r.next<Timestamp>(),
             r.next<Timestamp>(),
             r.next<std::int16_t>(),
             r.next<std::int16_t>(),
             r.next<PinFlags>(),
             r.next<FileLocation>(),
             r.next<std::optional<std::string>>(),
             r.next<std::string>(),
             r.next<std::int32_t>(),
             r.next<std::optional<std::string>>(),
             r.next<std::optional<std::string>>(),
             r.next<std::optional<std::string>>(),
             r.next<std::string>(),
             r.next<std::int32_t>(),
             r.next<std::int32_t>(),
             r.next<std::int32_t>(),
             r.next<std::optional<std::string>>(),
             r.next<std::optional<std::string>>(),
             r.next<std::optional<std::string>>()};
}

// Reads 16 columns in an order of its own, enough for `as_cell` to build library paths, remote
// URLs and the theme. The other members keep their defaults: `file_url` is not read, so a local
// pin gets no path from its row, and such a pin should not be written back through
// `insert_values`.
Pin Pin::from_cell_row(store::Row& r) {
  Pin pin;
  pin.id = r.next<std::int64_t>();
  pin.remote_id = r.next<std::optional<std::int64_t>>();
  pin.board_id = r.next<std::optional<std::int64_t>>();
  pin.created_at = r.next<Timestamp>();
  pin.is_private = r.next<std::int16_t>();
  pin.is_local = r.next<std::int16_t>();
  pin.status = r.next<PinFlags>();
  pin.file_location = r.next<FileLocation>();
  pin.file_name = r.next<std::string>();
  pin.file_bucket = r.next<std::optional<std::string>>();
  pin.file_key = r.next<std::optional<std::string>>();
  pin.img_type = r.next<std::string>();
  pin.img_width = r.next<std::int32_t>();
  pin.img_height = r.next<std::int32_t>();
  pin.img_frames = r.next<std::int32_t>();
  pin.img_palette = r.next<std::optional<std::string>>();
  return pin;
}

// Every assignment names its column, so unlike in `from_row` the order here carries no meaning. A
// new stored member needs an entry here as well as in `from_row` and `kPinReader`; optional
// members use `set_if`, the rest `set`.
std::vector<store::Assignment> Pin::insert_values() const {
  return {s::pins.id.set(id),
          s::pins.remote_id.set_if(remote_id),
          s::pins.remote_board_id.set_if(remote_board_id),
          s::pins.board_id.set_if(board_id),
          s::pins.media_type.set(media_type),
          s::pins.link.set_if(link),
          s::pins.raw_text.set_if(raw_text),
          s::pins.tags.set_if(tags),
          s::pins.created_at.set(created_at),
          s::pins.updated_at.set(updated_at),
          s::pins.is_private.set(is_private),
          s::pins.is_local.set(is_local),
          s::pins.status.set(status),
          s::pins.file_location.set(file_location),
          s::pins.file_url.set_if(file_url),
          s::pins.file_name.set(file_name),
          s::pins.file_length.set(file_length),
          s::pins.file_farm.set_if(file_farm),
          s::pins.file_bucket.set_if(file_bucket),
          s::pins.file_key.set_if(file_key),
          s::pins.img_type.set(img_type),
          s::pins.img_width.set(img_width),
          s::pins.img_height.set(img_height),
          s::pins.img_frames.set(img_frames),
          s::pins.img_theme.set_if(img_theme),
          s::pins.img_palette.set_if(img_palette),
          s::pins.img_hash.set_if(img_hash)};
}

json::Result<Pin> Pin::deserialize(json::Value&& value) {
  return kPinReader.read(std::move(value));
}

json::Result<Pin> Pin::from_json_text(std::string_view text) { return read_json_text<Pin>(text); }

}  // namespace tuvel_library::models
