#include "library/dispatch/sync/apply.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/json/ids.h"
#include "library/dispatch/sync/collections.h"
#include "library/store/collection_changes.h"
#include "library/store/file_location.h"
#include "library/store/pin_flags.h"
#include "library/util/time.h"

namespace tuvel_library::jobs::sync {
namespace {

namespace svc = tuvel_nuvolk::models;

// The record's tags joined with "|"; none for no tags or an empty list.
std::optional<std::string> tags_text(const std::optional<std::vector<std::string>>& tags) {
  if (!tags || tags->empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < tags->size(); ++i) {
    if (i > 0) out += '|';
    out += (*tags)[i];
  }
  return out;
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Where a board goes in the order when the caller names no place: the service's order, else
// after the highest local one.
std::optional<std::int32_t> chosen_position(const Context& context, std::int64_t remote_id) {
  if (auto seq = sync_collections::get_remote_seq(context, remote_id); seq && *seq) return *seq;
  auto max = context.db().get_max_board_seq();
  if (!max) return 1;
  if (!*max) return std::nullopt;
  return **max + 1;
}

models::Pin new_pin(const svc::Pin& record, std::optional<std::int64_t> board_id) {
  models::Pin pin = models::Pin::empty();
  pin.id = -1;
  pin.remote_id = record.pin_id;
  pin.remote_board_id = record.board_id;
  pin.board_id = board_id;
  pin.media_type = record.media_type;
  pin.link = record.link;
  pin.raw_text = record.raw_text;
  pin.tags = tags_text(record.tags);
  if (auto at = models::Timestamp::from_unix(record.created_at)) {
    pin.created_at = *at;
    pin.updated_at = *at;
  }
  pin.is_private = static_cast<std::int16_t>(record.is_private & 0xffff);
  pin.is_local = 0;
  pin.status = models::PinFlags::SYNC;
  pin.file_location = models::FileLocation::Remote;
  pin.file_url = record.orig_source;
  const std::string& type = record.file.file_type;
  const std::size_t slash = type.rfind('/');
  pin.file_name =
      record.file.key + "." + (slash == std::string::npos ? type : type.substr(slash + 1));
  pin.file_length = record.file.file_length.value_or(0);
  pin.file_farm = record.file.farm;
  pin.file_bucket = record.file.bucket;
  pin.file_key = record.file.key;
  pin.img_type = type;
  pin.img_width = record.file.width;
  pin.img_height = record.file.height;
  pin.img_frames = record.file.frames;
  pin.img_theme = record.file.theme;
  pin.img_palette.reset();
  pin.img_hash.reset();
  return pin;
}

}  // namespace

std::vector<std::int64_t> board_ids_of(std::string_view text) {
  std::vector<std::int64_t> out;
  while (true) {
    const std::size_t comma = text.find(',');
    if (auto id = tuvel_base::json::parse_i64(text.substr(0, comma))) out.push_back(*id);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::expected<models::Collection, error::Error> sync_collection(const Context& context,
                                                                const svc::Collection& record,
                                                                bool place_boards) {
  const store::Database& db = context.db();
  auto found = db.get_collection_by_remote_id(record.collection_id);
  if (!found) return std::unexpected(std::move(found.error()));
  models::Collection collection;
  if (*found) {
    collection = **found;
    const models::UpdateCollection change{record.title, record.description, record.seq,
                                          util::current_time()};
    if (auto r = db.update_collection(collection.id, change); !r) {
      return std::unexpected(std::move(r.error()));
    }
  } else {
    auto made =
        db.create_collection(record.title, record.description, record.seq, record.collection_id);
    if (!made) return std::unexpected(std::move(made.error()));
    collection = std::move(*made);
  }
  if (!place_boards) return collection;

  const std::vector<std::int64_t> ids = board_ids_of(record.board_ids);
  const auto n = static_cast<std::int32_t>(ids.size());
  for (std::int32_t i = 0; i < n; ++i) {
    auto board = db.get_board_by_remote_id(ids[static_cast<std::size_t>(i)]);
    if (!board) return std::unexpected(std::move(board.error()));
    if (!*board) continue;
    const std::int32_t position = n - i;
    if ((*board)->collection_id == collection.id && (*board)->collection_seq == position) continue;
    if (auto r = db.update_board_position((*board)->id, collection.id, position); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return collection;
}

std::expected<std::optional<models::Board>, error::Error> sync_board(
    const Context& context, const RemoteBoard& record, std::optional<std::int32_t> position,
    std::optional<std::int64_t> collection_id, std::optional<std::int32_t> collection_position) {
  const store::Database& db = context.db();
  std::optional<std::int64_t> cover;
  if (record.extra && record.extra->cover) cover = record.extra->cover->pin_id;
  const std::optional<std::int32_t> seq =
      position ? position : chosen_position(context, record.board_id);

  auto found = db.get_board_by_remote_id(record.board_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) {
    if (record.is_private == 2) return std::nullopt;
    const std::optional<std::int32_t> in_collection = collection_id ? collection_position : seq;
    auto made = db.create_board(record.title, view(record.description), record.is_private,
                                view(record.category_id), collection_id, record.board_id,
                                seq.value_or(0), in_collection.value_or(0), cover);
    if (!made) return std::unexpected(std::move(made.error()));
    return std::move(*made);
  }
  const models::Board& board = **found;
  if (models::is_local(board)) {
    if (auto r = db.localize_board(board.id, false); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  auto r =
      db.update_board_basic(board.id, record.title, view(record.description), record.is_private,
                            view(record.category_id), seq.value_or(0), cover);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::nullopt;
}

std::expected<std::optional<models::Pin>, error::Error> sync_pin(
    const Context& context, const svc::Pin& record, std::optional<std::int64_t> board_id) {
  const store::Database& db = context.db();
  auto found = db.get_pin_by_remote_id(record.pin_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return new_pin(record, board_id);

  const models::Pin& pin = **found;
  if (models::is_local(pin)) {
    if (auto r = db.localize_pin(pin.id, false); !r) return std::unexpected(std::move(r.error()));
  }
  const std::optional<std::string> tags = tags_text(record.tags);
  const bool equal = pin.board_id == board_id && pin.remote_board_id == record.board_id &&
                     pin.raw_text == record.raw_text && pin.link == record.link && pin.tags == tags;
  if (equal) return std::nullopt;
  auto r = db.update_pin_basic(pin.id, board_id, record.board_id, view(record.link),
                               view(record.raw_text), view(tags));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::nullopt;
}

}  // namespace tuvel_library::jobs::sync
