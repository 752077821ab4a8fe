/*
 * Sends pins, boards and collections that have no service id yet to the service and stores the ids
 * it answers with. Each create claims the object, reads its row and then its mark: a mark means
 * that an earlier request has no stored answer, so the service's objects are searched for one that
 * fits the record and that no row holds. Otherwise a new mark is written and the request goes out.
 * The id is stored before the mark is cleared, and the row is then compared with what was sent, so
 * that an edit made meanwhile is queued as an update.
 */
#include "library/dispatch/sync/remote_create.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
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

// In bytes, 20971520; the test is "greater than", so a file of exactly this size is still sent.
constexpr std::int32_t kMaxUpload = 20 * 1024 * 1024;
constexpr std::int32_t kThumbPriority = 1;
// How many of the service's newest objects a run looks through for one whose answer was lost.
constexpr std::uint64_t kNewest = 100;

using tuvel_nuvolk::client::ApiError;
using tuvel_nuvolk::client::UserKey;
namespace json = tuvel_base::json;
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
  // The text is tested before the code, so a message with one of these texts is final whatever
  // code comes with it, even one that is_passing would have tried again.
  if (has_refusal_text(e.message())) return true;
  return e.code() >= 400 && e.code() <= 499 && !is_passing(e);
}

// Comparison form of a tag list: split_tags keeps empty pieces, so a pin with an empty tags text
// has one empty tag, which has to equal a service pin without tags.
std::vector<std::string> non_empty(const std::optional<std::vector<std::string>>& tags) {
  std::vector<std::string> out;
  if (tags) {
    for (const std::string& t : *tags) {
      if (!t.empty()) out.push_back(t);
    }
  }
  return out;
}

void write_text(json::Writer& w, const std::optional<std::string>& text) {
  text ? w.string(*text) : w.null();
}

// A missing key, a null and a value of another type all give none, so a null written by write_text
// reads back as the absent text it stood for.
std::optional<std::string> text_of(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v == nullptr || v->if_string() == nullptr) return std::nullopt;
  return *v->if_string();
}

std::optional<std::int64_t> number_of(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v == nullptr) return std::nullopt;
  if (const std::uint64_t* n = v->if_unsigned(); n && *n <= INT64_MAX) {
    return static_cast<std::int64_t>(*n);
  }
  if (const std::int64_t* n = v->if_negative()) return *n;
  return std::nullopt;
}

// What the upload sends, to recognise the pin it made.
struct PinSent {
  // The board's service id, not the library's.
  std::optional<std::int64_t> board;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> link;
  std::optional<std::uintmax_t> file_length;

  // Looser than same_update: an absent text or link equals an empty one, empty tags are dropped,
  // and a board not recorded or a file length unknown on either side is not compared. Tags must
  // still come in the same order: "a", "", "b" fits a service pin with "a", "b", but not one with
  // "b", "a".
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
  // Whether an update would send nothing that `other` does not (the file is not updated).
  bool same_update(const PinSent& other) const {
    return board == other.board && text == other.text && tags == other.tags && link == other.link;
  }

  // The record a create mark keeps.
  std::string record() const {
    // Absent board, text, link, tags and length are written as null, so that from_record gives
    // back the same none and same_update sees no false change.
    std::string out;
    json::Writer w(out);
    w.begin_object().key("board");
    board ? w.number(*board) : w.null();
    write_text(w.key("text"), text);
    write_text(w.key("link"), link);
    w.key("tags");
    if (tags) {
      w.begin_array();
      for (const std::string& t : *tags) w.string(t);
      w.end_array();
    } else {
      w.null();
    }
    w.key("file_length");
    file_length ? w.number(*file_length) : w.null();
    w.end_object();
    return out;
  }
  // None for a record that does not read (a mark of an earlier version holds none).
  static std::optional<PinSent> from_record(std::string_view text) {
    auto value = json::parse(text);
    const json::Object* o = value ? value->if_object() : nullptr;
    if (o == nullptr) return std::nullopt;
    PinSent sent;
    sent.board = number_of(*o, "board");
    sent.text = text_of(*o, "text");
    sent.link = text_of(*o, "link");
    if (const json::Value* tags = o->find("tags"); tags && tags->if_array()) {
      sent.tags.emplace();
      for (const json::Value& t : *tags->if_array()) {
        if (t.if_string()) sent.tags->push_back(*t.if_string());
      }
    }
    if (auto length = number_of(*o, "file_length"); length && *length >= 0) {
      sent.file_length = static_cast<std::uintmax_t>(*length);
    }
    return sent;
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
  // A size that cannot be read is no failure here: the length stays absent and the pin is
  // recognised by its other fields alone.
  if (!size_error) sent.file_length = size;
  return sent;
}

// What a board's or a collection's create sends (a collection has no privacy), to recognise the
// object it made.
struct TitledSent {
  std::string title;
  std::optional<std::string> description;
  std::optional<bool> hidden;

  bool matches(std::string_view t, std::string_view d, std::optional<bool> h) const {
    return title == t && description.value_or("") == d && hidden == h;
  }
  // Built on matches, so a description that went from none to empty is no edit and queues no
  // update.
  bool operator==(const TitledSent& o) const {
    return matches(o.title, o.description.value_or(""), o.hidden);
  }

  std::string record() const {
    std::string out;
    json::Writer w(out);
    w.begin_object().key("title").string(title);
    write_text(w.key("description"), description);
    if (hidden) w.key("private").boolean(*hidden);
    w.end_object();
    return out;
  }
  // What `record` holds; `now` where the record does not read (a mark of an earlier version).
  static TitledSent recorded_or(const std::string& record, TitledSent now) {
    auto value = json::parse(record);
    const json::Object* o = value ? value->if_object() : nullptr;
    if (o == nullptr) return now;
    const std::optional<std::string> title = text_of(*o, "title");
    if (!title) return now;
    TitledSent sent{*title, text_of(*o, "description"), std::nullopt};
    // A board's now has a privacy and a collection's has none, so the key is read for a board
    // alone, which falls back to the row's present privacy when the record lacks it.
    if (now.hidden) {
      const json::Value* p = o->find("private");
      sent.hidden = p && p->if_bool() ? *p->if_bool() : *now.hidden;
    }
    return sent;
  }
};

TitledSent board_sent(const models::Board& board) {
  return {board.title, board.description, board.is_private == models::Board::kPrivate};
}

TitledSent collection_sent(const models::Collection& collection) {
  return {collection.title, collection.description, std::nullopt};
}

// The service id of the pin's board; none for no board, a board row that is gone or one not on
// the service.
std::expected<std::optional<std::int64_t>, error::Error> upload_board(const Context& context,
                                                                      const models::Pin& pin) {
  if (!pin.board_id) return std::nullopt;
  auto row = context.db().get_board(*pin.board_id);
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? (*row)->remote_id : std::nullopt;
}

// What the pin's upload sent as its mark keeps it; what the row would send now when the mark holds
// no record.
PinSent recorded_or(const std::string& record, PinSent now) {
  if (auto sent = PinSent::from_record(record)) return std::move(*sent);
  return now;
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
    // The row lookup runs only for items that fit. A failed lookup ends the search, since taking
    // the item could give one service object two rows.
    if (!fits(item)) continue;
    auto free = unclaimed(item);
    if (!free) return std::unexpected(std::move(free.error()));
    if (*free) return item;
  }
  return std::nullopt;
}

// `sent`: what the upload that made `made` sent.
JobResult store_pin(Context& context, const models::Pin& pin, const svc::Pin& made,
                    const CreateMark& mark, const PinSent& sent) {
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
  // Comes before the mark is cleared: if the write fails, the mark stays and the next run can find
  // the pin on the service instead of uploading it twice.
  auto r = context.db().claim_uploaded_pin(pin.id, change);
  if (!r) return std::unexpected(std::move(r.error()));
  if (*r) {
    LOG_INFO("Pin {} was stored by a sync as pin {}, which gives way to the upload", made.pin_id,
             (*r)->id);
  }
  mark.clear();
  // An edit made here after the upload left went into the change log before the row had its
  // service id, so nothing sent it; the service holds what the upload carried.
  auto now = context.db().get_pin(pin.id);
  if (!now) return std::unexpected(std::move(now.error()));
  if (!*now || models::is_local(**now)) {
    (void)context.schedule(Job{job::FetchThumb{pin.id}}.priority(kThumbPriority));
    return done();
  }
  // Looked up anew: the pin may have been moved to another board, or its board may have got a
  // service id, since the upload was put together.
  auto board_now = upload_board(context, **now);
  if (!board_now) return std::unexpected(std::move(board_now.error()));
  // A row that sent text "a" and now holds "b" gets an update; one that still equals what went out
  // gets none.
  if (!sent_of(context, **now, *board_now).same_update(sent)) {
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

// Checks come before the request in this order: the row still needs a service id, its file is
// here, its size is allowed, and its board is on the service. Then a mark left by an earlier run
// is followed up, and only after that is the file sent. The claim in run must live to the end of
// the function, as its destructor gives the pin free for other runs.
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
  // Already on the service or kept local: nothing is left to create, and a mark that an earlier
  // run could not clear goes now.
  if (pin.remote_id || models::is_local(pin)) {
    mark.clear();
    return done();
  }
  // The upload reads the file from disk, so without FETCH the file job is scheduled and this run
  // ends as done, not deferred.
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
    // A board row that is gone is no obstacle: board_remote_id stays none and the pin is sent
    // without a board.
    if (*board) {
      if (models::is_local(**board)) return localize(context, pin_id);
      // The pin must carry the board's service id, so the board's create is asked for and this run
      // waits for it.
      if (!(*board)->remote_id) {
        (void)context.maybe_schedule(Job{job::RemoteCreateBoard{*pin.board_id}}.run());
        return deferred();
      }
      board_remote_id = (*board)->remote_id;
    }
  }
  const PinSent sent = sent_of(context, pin, board_remote_id);
  const std::filesystem::path path = context.master_root() / pin.master_path();

  auto sent_before = mark.read();
  if (!sent_before) return std::unexpected(std::move(sent_before.error()));
  const auto user = user_id(context);
  // A failure in this block ends the run before a new request: as long as the earlier upload's
  // fate is unknown, a second one could make the pin twice.
  if (*sent_before && user) {
    const PinSent earlier = recorded_or(**sent_before, sent);
    auto newest = read_reply<sync::PinsResponse>(
        context.client().get_user_pins(UserKey::id(*user), std::nullopt, kNewest, true));
    if (!newest) return std::unexpected(std::move(newest.error()));
    auto found = find_unclaimed(
        newest->pins, [&](const svc::Pin& p) { return earlier.matches(p); },
        [&](const svc::Pin& p) { return unclaimed_pin(context, p.pin_id); });
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) {
      LOG_INFO("Remote pin {} is the upload of pin {}", (*found)->pin_id, pin_id);
      // Passes earlier, not sent: the service holds what the first upload carried, so edits made
      // between the two runs show up in store_pin as a difference and go out as an update.
      return store_pin(context, pin, **found, mark, earlier);
    }
  }

  // Must be stored before the request leaves: if the process ends before the answer is stored, the
  // mark tells the next run that the pin may exist there. When it cannot be written, nothing is
  // sent.
  if (auto r = mark.set(sent.record()); !r) return std::unexpected(std::move(r.error()));
  auto reply =
      context.client().create_pin(sent.board, sent.text, sent.tags, sent.link, path.string());
  if (!reply) {
    const ApiError& e = reply.error();
    LOG_ERROR("Error create remote pin: {}, error: {}", error::debug_quoted(path.string()),
              e.debug());
    // A final refusal means no pin was made, so the mark goes and the pin becomes local; the job
    // counts as done because another try would get the same answer. Other errors keep the mark and
    // are returned.
    if (refuses_pin(e)) {
      LOG_INFO("Localize pin for: {}", e.message());
      mark.clear();
      (void)context.db().localize_pin(pin_id, true);
      return done();
    }
    return std::unexpected(error::Error(ApiError(e)));
  }
  auto made = read_reply<sync::CreatePinResponse>(std::move(reply));
  // The service took the upload but its reply does not read, so the mark stays and a later run
  // looks for the pin.
  if (!made) return std::unexpected(std::move(made.error()));
  return store_pin(context, pin, made->pin, mark, sent);
}

// Tells whether a pin seen on the service could be the one this row's upload made. A mark decides
// by its record of what was sent; without a mark the row's present content is compared. A yes is a
// likeness, not a proof: two pins with the same content both fit.
std::expected<bool, error::Error> may_be_upload_of(const Context& context, const models::Pin& pin,
                                                   const svc::Pin& made) {
  auto board = upload_board(context, pin);
  if (!board) return std::unexpected(std::move(board.error()));
  auto marked = CreateMark(context, "pin", pin.id).read();
  if (!marked) return std::unexpected(std::move(marked.error()));
  const PinSent now = sent_of(context, pin, *board);
  return (*marked ? recorded_or(**marked, now) : now).matches(made);
}

// After a create's service id is stored: an edit made here while the create was out found no
// service id to go to, so the update goes now.
void update_if_edited(Context& context, const TitledSent& sent,
                      const std::optional<TitledSent>& now, Job update) {
  if (!now || *now == sent) return;
  if (auto queued = context.schedule(std::move(update).run()); !queued) {
    LOG_ERROR("Cannot queue the update of a created object: {}", queued.error().text());
  }
}

// Follows the path of remote_create_pin without the file and board checks: claim, row, mark,
// lookup, request. Its two ways to a service id, the found board and the new one, both end in
// store.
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

  // `sent`: what the create that made it sent.
  auto store = [&](std::int64_t remote_id, const TitledSent& sent) -> JobResult {
    if (auto r = context.db().update_board(board_id, models::UpdateBoard{remote_id}); !r) {
      return std::unexpected(std::move(r.error()));
    }
    mark.clear();
    auto now = context.db().get_board(board_id);
    if (!now) return std::unexpected(std::move(now.error()));
    update_if_edited(context, sent, *now ? std::optional(board_sent(**now)) : std::nullopt,
                     Job{job::RemoteUpdateBoard{board_id}});
    return done();
  };

  const TitledSent sent = board_sent(board);
  auto sent_before = mark.read();
  if (!sent_before) return std::unexpected(std::move(sent_before.error()));
  const auto user = user_id(context);
  if (*sent_before && user) {
    const TitledSent earlier = TitledSent::recorded_or(**sent_before, sent);
    // The service's own board records: one without a privacy does not fail the list.
    auto newest = read_reply<tuvel_nuvolk::client::BoardsResponse>(
        context.client().get_user_boards(UserKey::id(*user), std::nullopt, kNewest));
    if (!newest) return std::unexpected(std::move(newest.error()));
    auto found = find_unclaimed(
        newest->boards,
        [&](const svc::Board& b) {
          // Both 1 and kPrivate count as private, and 2 is left out altogether. With another
          // value, or none, the board counts as public, so a record with private false still fits
          // a board listed without a privacy.
          const bool remote_private = b.is_private == 1 || b.is_private == models::Board::kPrivate;
          return b.is_private != 2 &&
                 earlier.matches(b.title, b.description.value_or(""), remote_private);
        },
        [&](const svc::Board& b) -> std::expected<bool, error::Error> {
          auto row = context.db().get_board_by_remote_id(b.board_id);
          if (!row) return std::unexpected(std::move(row.error()));
          return !row->has_value();
        });
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) {
      LOG_INFO("Remote board {} is the create of board {}", (*found)->board_id, board_id);
      return store((*found)->board_id, earlier);
    }
  }

  if (auto r = mark.set(sent.record()); !r) return std::unexpected(std::move(r.error()));
  auto made = read_reply<sync::CreateBoardResponse>(context.client().create_board(
      sent.title, sent.hidden.value_or(false), sent.description, std::nullopt));
  if (!made) {
    // The cause is an ApiError for a failed call. After a final refusal no board was made, so the
    // mark goes; after a passing error or a reply that does not read it stays, since the board may
    // exist.
    const auto* api = made.error().cause<ApiError>();
    if (api != nullptr && !is_passing(*api)) mark.clear();
    return std::unexpected(std::move(made.error()));
  }
  return store(made->board.board_id, sent);
}

// Like the board's create, with one more step: a collection found through the mark goes through
// claim, which merges the boards of both sides before store writes the id.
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

  // `sent`: what the create that made it sent.
  auto store = [&](std::int64_t remote_id, const TitledSent& sent) -> JobResult {
    auto r =
        context.db().update_collection(collection_id, models::UpdateCollectionRemoteId{remote_id});
    if (!r) return std::unexpected(std::move(r.error()));
    mark.clear();
    auto now = context.db().get_collection(collection_id);
    if (!now) return std::unexpected(std::move(now.error()));
    update_if_edited(context, sent, *now ? std::optional(collection_sent(**now)) : std::nullopt,
                     Job{job::RemoteUpdateCollection{collection_id}});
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
      // Boards without a service id are skipped, as the service could not know them. With 5 and 7
      // there and 7 and 9 here, ids becomes 5, 7, 9 and the sizes 3 and 2 differ, so an update is
      // sent.
      if (b.remote_id && std::ranges::find(ids, *b.remote_id) == ids.end()) {
        ids.push_back(*b.remote_id);
      }
    }
    // Boards put in it here, or an edit of its title or description here since the create,
    // go to the service with it.
    if (ids.size() != listed || there.title != collection.title ||
        there.description != collection.description.value_or("")) {
      auto sent = context.client().update_collection(there.collection_id, collection.title,
                                                     collection.description.value_or(""), ids,
                                                     collection.seq);
      // Stops before the id is stored: the collection stays unclaimed and the mark stays, so the
      // boards put in it here are not forgotten.
      if (!sent) return std::unexpected(error::Error(std::move(sent.error())));
    }
    // Has to be alive while store writes the row, so it is declared first and lasts until the
    // return is through.
    const store::FromService from_service;
    // The present row's content, not the record's: the service has it now, so only an edit made
    // after the row was read queues an update.
    return store(there.collection_id, collection_sent(collection));
  };

  const TitledSent sent = collection_sent(collection);
  auto sent_before = mark.read();
  if (!sent_before) return std::unexpected(std::move(sent_before.error()));
  const auto user = user_id(context);
  if (*sent_before && user) {
    const TitledSent earlier = TitledSent::recorded_or(**sent_before, sent);
    auto listed =
        read_reply<sync::CollectionsResponse>(context.client().get_user_collections(*user));
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto found = find_unclaimed(
        listed->collections,
        [&](const svc::Collection& c) {
          return earlier.matches(c.title, c.description, std::nullopt);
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

  if (auto r = mark.set(sent.record()); !r) return std::unexpected(std::move(r.error()));
  auto made = read_reply<sync::CreateCollectionResponse>(
      context.client().create_collection(sent.title, sent.description));
  if (!made) {
    const auto* api = made.error().cause<ApiError>();
    if (api != nullptr && !is_passing(*api)) mark.clear();
    return std::unexpected(std::move(made.error()));
  }
  return store(made->collection.collection_id, sent);
}

JobResult sync_pin_remote_board_id(Context& context, std::int64_t board_id) {
  auto board = context.db().get_board(board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  // A board row that is gone and one not yet on the service both pass none on to the pins' rows.
  const std::optional<std::int64_t> remote_id = *board ? (*board)->remote_id : std::nullopt;
  if (auto r = context.db().update_pin_remote_board_id(board_id, remote_id); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return done();
}

}  // namespace tuvel_library::jobs::remote
