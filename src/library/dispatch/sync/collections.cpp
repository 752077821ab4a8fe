/*
 * Keeps collections and the order of boards the same in the library and on the service. One job
 * pulls the collections when a stored hash of their board lists has changed; two others compare
 * the library's board order with the service's and copy it one way or the other, sharing a lock so
 * that they never overlap in this process. Both orders are lists of service ids with the highest
 * seq first, which lets them be compared directly. The service's list comes from a paged walk that
 * the search for the default board also uses.
 */
#include "library/dispatch/sync/collections.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "base/log.h"
#include "library/dispatch/sync/apply.h"
#include "library/dispatch/sync/remote_common.h"
#include "library/store/from_service.h"
#include "library/sync/replies/responses.h"
#include "library/util/hex.h"
#include "library/util/sha1.h"
#include "nuvolk/client/list_responses.h"

namespace tuvel_library::jobs::sync_collections {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::sync_collections";

constexpr std::string_view kHashKey = "hash.collection_boards";
constexpr std::uint64_t kPage = 100;

using tuvel_nuvolk::client::UserKey;

// Keeps the two order jobs of this process apart.
std::mutex& order_lock() {
  static std::mutex lock;
  return lock;
}

JobResult done() { return JobOutcome{JobOutcome::Done{}}; }

// The hash is stored as a quoted JSON text, the form stored_hash expects when it reads it back.
std::string json_string(std::string_view text) {
  std::string out;
  tuvel_base::json::Writer(out).string(text);
  return out;
}

// The stored hash, or none (also for a stored value that is not a text).
std::expected<std::optional<std::string>, error::Error> stored_hash(const Context& context) {
  auto stored = context.db().read_json(kHashKey);
  if (!stored) {
    if (stored.error().kind() == error::Kind::Json) return std::nullopt;
    return std::unexpected(std::move(stored.error()));
  }
  if (!*stored) return std::nullopt;
  auto value = tuvel_base::json::parse(**stored, tuvel_base::json::ObjectModel::Document);
  // A value that cannot be used counts as no hash, so the next sync goes through in full and
  // overwrites it.
  if (!value || value->if_string() == nullptr) return std::nullopt;
  return *value->if_string();
}

// Service ids on both sides, highest seq first, so plain equality of the two means there is
// nothing to reorder.
struct Lists {
  std::vector<std::int64_t> local;
  std::vector<std::int64_t> remote;
};

std::expected<Lists, error::Error> both_lists(const Context& context, std::int64_t user_id) {
  auto local = get_local_board_ids(context);
  if (!local) return std::unexpected(std::move(local.error()));
  auto remote = get_remote_board_ids(context, user_id);
  if (!remote) return std::unexpected(std::move(remote.error()));
  return Lists{std::move(*local), std::move(*remote)};
}

}  // namespace

JobResult sync_collections(Context& context) {
  const auto user = remote::user_id(context);
  if (!user) return done();
  auto listed =
      remote::read_reply<sync::CollectionsResponse>(context.client().get_user_collections(*user));
  if (!listed) return std::unexpected(std::move(listed.error()));

  util::Sha1 digest;
  // Only the board lists enter the hash, in the order the service returns the collections; a new
  // title alone does not change it.
  for (const auto& c : listed->collections) digest.update(c.board_ids);
  const std::string hash = util::to_hex(digest.finish());

  auto stored = stored_hash(context);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // An absent hash is unequal to any text, so a first run always goes on to the sync.
  if (*stored == hash) {
    LOG_DEBUG("collection hash not changed");
    return done();
  }
  {
    // The service's own state: the change log does not send it back.
    const store::FromService from_service;
    for (const auto& c : listed->collections) {
      if (auto r = sync::sync_collection(context, c, true); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
  }
  // Written last: if a collection fails above, the old hash stays and the next run takes up all of
  // them again.
  if (auto r = context.db().write_json(kHashKey, json_string(hash)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return done();
}

JobResult sync_board_orders(Context& context) {
  const auto user = remote::user_id(context);
  if (!user) return done();
  // Does not wait for the other order job but ends Deferred, and is taken before the lists are
  // read so that neither job compares an order the other is still changing.
  std::unique_lock lock(order_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return JobOutcome{JobOutcome::Deferred{}};

  auto lists = both_lists(context, *user);
  if (!lists) return std::unexpected(std::move(lists.error()));
  if (lists->local == lists->remote) return done();

  auto boards = context.db().get_boards();
  if (!boards) return std::unexpected(std::move(boards.error()));
  // The pointers refer into `boards`, which must stay alive and unchanged while the map is used.
  // Boards without a service id are left out and keep their seq.
  std::unordered_map<std::int64_t, const models::Board*> by_remote;
  for (const models::Board& b : *boards) {
    if (b.remote_id) by_remote.emplace(*b.remote_id, &b);
  }
  // The service's own order: the change log does not send it back.
  const store::FromService from_service;
  // With three boards on the service the seqs handed out are 3, 2 and 1.
  auto seq = static_cast<std::int32_t>(lists->remote.size());
  for (std::int64_t id : lists->remote) {
    auto it = by_remote.find(id);
    if (it != by_remote.end() && it->second->seq != seq) {
      LOG_INFO("Update board seq: {} => {}", it->second->title, seq);
      if (auto r = context.db().update_board_position(it->second->id, std::nullopt, seq); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    // Counts down for ids the library does not have as well, so the numbers match those
    // get_remote_seq gives.
    --seq;
  }
  return done();
}

// The opposite direction of sync_board_orders: the library's order wins and is sent whole, and no
// row changes here.
JobResult remote_sort_boards(Context& context) {
  const auto user = remote::user_id(context);
  if (!user) return done();
  std::unique_lock lock(order_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return JobOutcome{JobOutcome::Deferred{}};

  auto lists = both_lists(context, *user);
  if (!lists) return std::unexpected(std::move(lists.error()));
  if (lists->local == lists->remote) return done();
  LOG_INFO("Updating remote board orders...");
  if (auto r = context.client().reorder_boards(lists->local); !r) {
    return std::unexpected(error::Error(std::move(r.error())));
  }
  return done();
}

std::expected<std::optional<std::int32_t>, error::Error> get_remote_seq(const Context& context,
                                                                        std::int64_t board_id) {
  const auto user = remote::user_id(context);
  if (!user) return std::nullopt;
  auto ids = get_remote_board_ids(context, *user);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const auto at = std::find(ids->begin(), ids->end(), board_id);
  if (at == ids->end()) return std::nullopt;
  // Counts from the end of the list: in {5, 9, 7} board 5 gets 3, board 9 gets 2 and board 7 gets
  // 1. Finding it walks all the pages of the account's boards, so each call costs several requests
  // on a large account.
  return static_cast<std::int32_t>(ids->end() - at);
}

namespace {

// Each of the account's boards in the service's order, page by page, until `take` returns false.
// The pages are read as the service's own board records, whose privacy is optional.
std::expected<void, error::Error> each_remote_board(
    const Context& context, std::int64_t user_id,
    const std::function<bool(const tuvel_nuvolk::models::Board&)>& take) {
  std::optional<std::int64_t> cursor;
  while (true) {
    auto page = remote::read_reply<tuvel_nuvolk::client::BoardsResponse>(
        context.client().get_user_boards(UserKey::id(user_id), cursor, kPage));
    if (!page) return std::unexpected(std::move(page.error()));
    for (const tuvel_nuvolk::models::Board& b : page->boards) {
      if (!take(b)) return {};
    }
    // A page that is not full is the last one. Exactly 100 boards therefore cost a second request,
    // and the cursor below is taken only from a full page, where back() is valid.
    if (page->boards.size() < kPage) return {};
    cursor = page->boards.back().board_id;
  }
}

}  // namespace

std::expected<std::vector<std::int64_t>, error::Error> get_remote_board_ids(const Context& context,
                                                                            std::int64_t user_id) {
  std::vector<std::int64_t> out;
  // A board without a privacy, like the default board (2), is not one the order covers.
  auto walked = each_remote_board(context, user_id, [&](const tuvel_nuvolk::models::Board& b) {
    if (b.is_private && *b.is_private != 2) out.push_back(b.board_id);
    // Never stops early, because an order needs all the pages.
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

std::expected<std::optional<std::int64_t>, error::Error> get_default_board_id(
    const Context& context, std::int64_t user_id) {
  std::optional<std::int64_t> found;
  auto walked = each_remote_board(context, user_id, [&](const tuvel_nuvolk::models::Board& b) {
    if (b.is_private == 2) found = b.board_id;
    // Ends the walk at the first default board, so later pages are not requested.
    return !found;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return found;
}

std::expected<std::vector<std::int64_t>, error::Error> get_local_board_ids(const Context& context) {
  auto boards = context.db().get_boards();
  if (!boards) return std::unexpected(std::move(boards.error()));
  // Descending, to line up with the service's list, whose first board has the highest number.
  std::sort(boards->begin(), boards->end(),
            [](const models::Board& a, const models::Board& b) { return a.seq > b.seq; });
  std::vector<std::int64_t> out;
  for (const models::Board& b : *boards) {
    // A board the service does not know has no place in its order and would make the lists differ
    // for good.
    if (b.remote_id) out.push_back(*b.remote_id);
  }
  return out;
}

}  // namespace tuvel_library::jobs::sync_collections
