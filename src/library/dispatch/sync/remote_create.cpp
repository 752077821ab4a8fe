#include "library/dispatch/sync/remote_create.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "library/dispatch/sync/apply.h"
#include "library/dispatch/sync/remote_common.h"
#include "library/jobs/job.h"
#include "library/store/board_changes.h"
#include "library/store/collection_changes.h"
#include "library/store/from_service.h"
#include "library/store/pin_changes.h"
#include "library/sync/replies/create_replies.h"
#include "library/sync/replies/responses.h"
#include "nuvolk/client/list_responses.h"

namespace tuvel_library::jobs::remote {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::remote_create";

constexpr std::int32_t kMaxUpload = 20 * 1024 * 1024;
constexpr std::int32_t kThumbPriority = 1;
// How many of the service's newest objects a run looks through for one whose answer was lost.
constexpr std::uint64_t kNewest = 100;

using tuvel_nuvolk::client::ApiError;
using tuvel_nuvolk::client::UserKey;
namespace svc = tuvel_nuvolk::models;

JobResult done() { return JobOutcome{JobOutcome::Done{}}; }
JobResult deferred() { return JobOutcome{JobOutcome::Deferred{}}; }

bool has_refusal_text(std::string_view msg) {
  return msg.find("违规") != std::string_view::npos ||
         msg.find("文件太大") != std::string_view::npos ||
         msg.find("帧数过多") != std::string_view::npos;
}

// The service will never take this pin: a refusal of the request itself, or one of its texts
// for a file it does not accept. A refused token or a busy service is not such an answer.
bool refuses_pin(const ApiError& e) {
  if (e.kind() != ApiError::Kind::Api) return false;
  if (has_refusal_text(e.message())) return true;
  return e.code() >= 400 && e.code() <= 499 && !is_passing(e);
}

std::vector<std::string> non_empty(const std::optional<std::vector<std::string>>& tags) {
  std::vector<std::string> out;
  if (tags) {
    for (const std::string& t : *tags) {
      if (!t.empty()) out.push_back(t);
    }
  }
  return out;
}

// What the upload sends, to recognise the pin it made.
struct PinSent {
  std::optional<std::int64_t> board;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> link;
  std::optional<std::uintmax_t> file_length;

  bool matches(const svc::Pin& p) const {
    if (board && p.board_id != *board) return false;
    if (text.value_or("") != p.raw_text.value_or("")) return false;
    if (link.value_or("") != p.link.value_or("")) return false;
    if (non_empty(tags) != non_empty(p.tags)) return false;
    if (file_length && p.file.file_length &&
        static_cast<std::uintmax_t>(*p.file.file_length) != *file_length) {
      return false;
    }
    return true;
  }
};

// What an upload of the pin sends, onto the board of this service id.
PinSent sent_of(const Context& context, const models::Pin& pin, std::optional<std::int64_t> board) {
  PinSent sent;
  sent.board = board;
  sent.tags = split_tags(pin.tags);
  sent.text = pin.raw_text;
  sent.link = pin.link;
  std::error_code size_error;
  const auto size =
      std::filesystem::file_size(context.master_root() / pin.master_path(), size_error);
  if (!size_error) sent.file_length = size;
  return sent;
}

std::expected<bool, error::Error> unclaimed_pin(const Context& context, std::int64_t remote_id) {
  auto row = context.db().get_pin_by_remote_id(remote_id);
  if (!row) return std::unexpected(std::move(row.error()));
  return !row->has_value();
}

// The first of `items` (the service's newest first) that `fits` and that no local row has.
template <class Item, class Fits, class Unclaimed>
std::expected<std::optional<Item>, error::Error> find_unclaimed(const std::vector<Item>& items,
                                                                Fits fits, Unclaimed unclaimed) {
  for (const Item& item : items) {
    if (!fits(item)) continue;
    auto free = unclaimed(item);
    if (!free) return std::unexpected(std::move(free.error()));
    if (*free) return item;
  }
  return std::nullopt;
}

// What an update of the pin carries, as against the row the upload was made from.
bool update_fields_differ(const models::Pin& sent, const models::Pin& now) {
  return sent.board_id != now.board_id || sent.raw_text != now.raw_text ||
         sent.link != now.link || sent.tags != now.tags;
}

JobResult store_pin(Context& context, const models::Pin& pin, const svc::Pin& made,
                    const CreateMark& mark) {
  const models::UpdatePin change{pin.status | models::PinFlags::SYNC,
                                 made.pin_id,
                                 made.board_id,
                                 made.file.farm,
                                 made.file.bucket,
                                 made.file.key,
                                 made.file.file_type,
                                 made.file.width,
                                 made.file.height,
                                 made.file.frames,
                                 made.file.theme};
  auto r = context.db().claim_uploaded_pin(pin.id, change);
  if (!r) return std::unexpected(std::move(r.error()));
  if (*r) {
    LOG_INFO("Pin {} was stored by a sync as pin {}, which gives way to the upload", made.pin_id,
             (*r)->id);
  }
  mark.clear();
  // An edit made here while the upload was out went into the change log before the row had its
  // service id, so nothing sent it; the service holds what the upload carried.
  auto now = context.db().get_pin(pin.id);
  if (!now) return std::unexpected(std::move(now.error()));
  if (*now && !models::is_local(**now) && update_fields_differ(pin, **now)) {
    if (auto queued = context.schedule(Job{job::RemoteUpdatePin{pin.id}}.run()); !queued) {
      LOG_ERROR("Cannot queue the update of uploaded pin {}: {}", pin.id, queued.error().text());
    }
  }
  (void)context.schedule(Job{job::FetchThumb{pin.id}}.priority(kThumbPriority));
  return done();
}

JobResult localize(Context& context, std::int64_t pin_id) {
  if (auto r = context.db().localize_pin(pin_id, true); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return done();
}

}  // namespace

JobResult remote_create_pin(Context& context, std::int64_t pin_id) {
  auto run = ObjectRun::claim("pin", pin_id);
  if (!run) return deferred();
  const CreateMark mark(context, "pin", pin_id);

  auto read = context.db().get_pin(pin_id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) {
    mark.clear();
    return done();
  }
  const models::Pin& pin = **read;
  if (pin.remote_id || models::is_local(pin)) {
    mark.clear();
    return done();
  }
  if (!pin.status.contains(models::PinFlags::FETCH)) {
    (void)context.maybe_schedule(Job{job::FetchFile{pin_id}}.run());
    return done();
  }
  if (pin.file_length > kMaxUpload) {
    LOG_INFO("Localize pin for: 文件超过20M ({})", pin.file_length);
    return localize(context, pin_id);
  }

  std::optional<std::int64_t> board_remote_id;
  if (pin.board_id) {
    auto board = context.db().get_board(*pin.board_id);
    if (!board) return std::unexpected(std::move(board.error()));
    if (*board) {
      if (models::is_local(**board)) return localize(context, pin_id);
      if (!(*board)->remote_id) {
        (void)context.maybe_schedule(Job{job::RemoteCreateBoard{*pin.board_id}}.run());
        return deferred();
      }
      board_remote_id = (*board)->remote_id;
    }
  }
  const PinSent sent = sent_of(context, pin, board_remote_id);
  const std::filesystem::path path = context.master_root() / pin.master_path();

  auto sent_before = mark.present();
  if (!sent_before) return std::unexpected(std::move(sent_before.error()));
  const auto user = user_id(context);
  if (*sent_before && user) {
    auto newest = read_reply<sync::PinsResponse>(
        context.client().get_user_pins(UserKey::id(*user), std::nullopt, kNewest, true));
    if (!newest) return std::unexpected(std::move(newest.error()));
    auto found = find_unclaimed(
        newest->pins, [&](const svc::Pin& p) { return sent.matches(p); },
        [&](const svc::Pin& p) { return unclaimed_pin(context, p.pin_id); });
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) {
      LOG_INFO("Remote pin {} is the upload of pin {}", (*found)->pin_id, pin_id);
      return store_pin(context, pin, **found, mark);
    }
  }

  if (auto r = mark.set(); !r) return std::unexpected(std::move(r.error()));
  auto reply =
      context.client().create_pin(sent.board, sent.text, sent.tags, sent.link, path.string());
  if (!reply) {
    const ApiError& e = reply.error();
    LOG_ERROR("Error create remote pin: {}, error: {}", error::debug_quoted(path.string()),
              e.debug());
    if (refuses_pin(e)) {
      LOG_INFO("Localize pin for: {}", e.message());
      mark.clear();
      (void)context.db().localize_pin(pin_id, true);
      return done();
    }
    return std::unexpected(error::Error(ApiError(e)));
  }
  auto made = read_reply<sync::CreatePinResponse>(std::move(reply));
  if (!made) return std::unexpected(std::move(made.error()));
  return store_pin(context, pin, made->pin, mark);
}

std::expected<bool, error::Error> may_be_upload_of(const Context& context, const models::Pin& pin,
                                                   const svc::Pin& made) {
  std::optional<std::int64_t> board;
  if (pin.board_id) {
    auto row = context.db().get_board(*pin.board_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) board = (*row)->remote_id;
  }
  return sent_of(context, pin, board).matches(made);
}

JobResult remote_create_board(Context& context, std::int64_t board_id) {
  auto run = ObjectRun::claim("board", board_id);
  if (!run) return deferred();
  const CreateMark mark(context, "board", board_id);

  auto read = context.db().get_board(board_id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read || (*read)->remote_id || models::is_local(**read)) {
    mark.clear();
    return done();
  }
  const models::Board& board = **read;
  const bool is_private = board.is_private == models::Board::kPrivate;

  auto store = [&](std::int64_t remote_id) -> JobResult {
    if (auto r = context.db().update_board(board_id, models::UpdateBoard{remote_id}); !r) {
      return std::unexpected(std::move(r.error()));
    }
    mark.clear();
    return done();
  };

  auto sent_before = mark.present();
  if (!sent_before) return std::unexpected(std::move(sent_before.error()));
  const auto user = user_id(context);
  if (*sent_before && user) {
    // The service's own board records: one without a privacy does not fail the list.
    auto newest = read_reply<tuvel_nuvolk::client::BoardsResponse>(
        context.client().get_user_boards(UserKey::id(*user), std::nullopt, kNewest));
    if (!newest) return std::unexpected(std::move(newest.error()));
    auto found = find_unclaimed(
        newest->boards,
        [&](const svc::Board& b) {
          const bool remote_private = b.is_private == 1 || b.is_private == models::Board::kPrivate;
          return b.is_private != 2 && b.title == board.title &&
                 b.description.value_or("") == board.description.value_or("") &&
                 remote_private == is_private;
        },
        [&](const svc::Board& b) -> std::expected<bool, error::Error> {
          auto row = context.db().get_board_by_remote_id(b.board_id);
          if (!row) return std::unexpected(std::move(row.error()));
          return !row->has_value();
        });
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) {
      LOG_INFO("Remote board {} is the create of board {}", (*found)->board_id, board_id);
      return store((*found)->board_id);
    }
  }

  if (auto r = mark.set(); !r) return std::unexpected(std::move(r.error()));
  auto made = read_reply<sync::CreateBoardResponse>(
      context.client().create_board(board.title, is_private, board.description, std::nullopt));
  if (!made) {
    const auto* api = made.error().cause<ApiError>();
    if (api != nullptr && !is_passing(*api)) mark.clear();
    return std::unexpected(std::move(made.error()));
  }
  return store(made->board.board_id);
}

JobResult remote_create_collection(Context& context, std::int64_t collection_id) {
  auto run = ObjectRun::claim("collection", collection_id);
  if (!run) return deferred();
  const CreateMark mark(context, "collection", collection_id);

  auto read = context.db().get_collection(collection_id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read || (*read)->remote_id || models::is_local(**read)) {
    mark.clear();
    return done();
  }
  const models::Collection& collection = **read;

  auto store = [&](std::int64_t remote_id) -> JobResult {
    auto r =
        context.db().update_collection(collection_id, models::UpdateCollectionRemoteId{remote_id});
    if (!r) return std::unexpected(std::move(r.error()));
    mark.clear();
    return done();
  };

  // The service's collection of a lost answer may have gained boards there since: it keeps them,
  // with those put in it here, and the claim is stored as the service's own so that the change
  // log does not send the boards held here alone over them.
  auto claim = [&](const svc::Collection& there) -> JobResult {
    auto boards = context.db().get_collection_boards(collection_id);
    if (!boards) return std::unexpected(std::move(boards.error()));
    std::vector<std::int64_t> ids = sync::board_ids_of(there.board_ids);
    const std::size_t listed = ids.size();
    for (const models::Board& b : *boards) {
      if (b.remote_id && std::ranges::find(ids, *b.remote_id) == ids.end()) {
        ids.push_back(*b.remote_id);
      }
    }
    if (ids.size() != listed) {
      auto sent = context.client().update_collection(there.collection_id, collection.title,
                                                     collection.description.value_or(""), ids,
                                                     collection.seq);
      if (!sent) return std::unexpected(error::Error(std::move(sent.error())));
    }
    const store::FromService from_service;
    return store(there.collection_id);
  };

  auto sent_before = mark.present();
  if (!sent_before) return std::unexpected(std::move(sent_before.error()));
  const auto user = user_id(context);
  if (*sent_before && user) {
    auto listed =
        read_reply<sync::CollectionsResponse>(context.client().get_user_collections(*user));
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto found = find_unclaimed(
        listed->collections,
        [&](const svc::Collection& c) {
          return c.title == collection.title &&
                 c.description == collection.description.value_or("");
        },
        [&](const svc::Collection& c) -> std::expected<bool, error::Error> {
          auto row = context.db().get_collection_by_remote_id(c.collection_id);
          if (!row) return std::unexpected(std::move(row.error()));
          return !row->has_value();
        });
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) {
      LOG_INFO("Remote collection {} is the create of collection {}", (*found)->collection_id,
               collection_id);
      return claim(**found);
    }
  }

  if (auto r = mark.set(); !r) return std::unexpected(std::move(r.error()));
  auto made = read_reply<sync::CreateCollectionResponse>(
      context.client().create_collection(collection.title, collection.description));
  if (!made) {
    const auto* api = made.error().cause<ApiError>();
    if (api != nullptr && !is_passing(*api)) mark.clear();
    return std::unexpected(std::move(made.error()));
  }
  return store(made->collection.collection_id);
}

JobResult sync_pin_remote_board_id(Context& context, std::int64_t board_id) {
  auto board = context.db().get_board(board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  const std::optional<std::int64_t> remote_id = *board ? (*board)->remote_id : std::nullopt;
  if (auto r = context.db().update_pin_remote_board_id(board_id, remote_id); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return done();
}

}  // namespace tuvel_library::jobs::remote
