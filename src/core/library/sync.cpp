/*
 * Turns records, settings and progress into JSON values and records them as changes in the front
 * end's state tree. Whole branches go through `branch_value` and single entries through
 * `write_entry`; both take their keys from the `state_path` functions, so an entry written alone
 * lands on the member its branch already has. Settings are merged into their branches, while
 * progress entries are replaced whole. The value builders at the end touch no state, and the
 * writers and the configuration answer share them.
 */
#include "core/library/sync.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/panic.h"
#include "core/error.h"
#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/library/state_path.h"
#include "core/window.h"
#include "library/config/hosts.h"
#include "library/config/preferences.h"
#include "library/state/change.h"
#include "library/state/client_state.h"
#include "library/state/paths.h"
#include "library/store/board.h"
#include "library/store/collection.h"
#include "library/store/tag.h"
#include "library/store/vboard.h"

namespace tuvel_core::library::sync {

namespace state_paths = tuvel_library::state_paths;
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::sync";

using state_path::id_key;
using state_path::string_key;
using tuvel_library::Change;

// For a `Tag` this plain overload wins over the template below, so tags are keyed by escaped name
// and the other records by id.
std::string branch_key(const Tag& tag) { return string_key(tag.name); }
template <class R>
std::string branch_key(const R& record) {
  return id_key(record.id);
}

// One member per key, in first-seen order; a later record with the same key replaces the value.
// Keys are found again through an open-addressed table of member indexes, compared with the
// members' own keys: a hash node and a key copy per record were a large share of a full pass of
// 20,000 tags.
template <class R>
json::Value branch_value(std::span<const R> records) {
  json::Object out;
  out.reserve(records.size());
  // The slot count stays a power of two, so that `slots - 1` works as a mask, and at least twice
  // the record count, so that a probe always meets a free slot. 20 records give 64 slots: 16 and
  // 32 are both below 40.
  std::size_t slots = 16;
  while (slots < records.size() * 2) slots *= 2;
  constexpr std::uint32_t kFree = static_cast<std::uint32_t>(-1);
  std::vector<std::uint32_t> at(slots, kFree);
  const std::hash<std::string_view> hash;
  for (const R& record : records) {
    std::string key = branch_key(record);
    // Starts at the hash's slot and steps on, wrapping at the end, until it meets a free slot or
    // the member with this very key. Different keys may share a hash, hence the comparison of the
    // keys themselves.
    std::size_t slot = hash(key) & (slots - 1);
    while (at[slot] != kFree && out[at[slot]].key != key) slot = (slot + 1) & (slots - 1);
    if (at[slot] == kFree) {
      // The size before the append is the index the new member gets, so this has to come before
      // `emplace_back`.
      at[slot] = static_cast<std::uint32_t>(out.size());
      out.emplace_back(std::move(key), record.to_json());
    } else {
      // The member keeps its place and only its value changes: records with ids 4, 9, 4 give two
      // members, 4 then 9, with 4 holding the third record.
      out[at[slot]].value = record.to_json();
    }
  }
  return out;
}

// The path comes from the caller and not from the record, because a removed entity has no record
// left to take a key from.
template <class R>
void write_entry(EventContext& ctx, std::string path, const std::optional<R>& record) {
  if (record) {
    ctx.swap(Change{Change::Assoc{std::move(path), record->to_json()}});
  } else {
    ctx.swap(Change{Change::Dissoc{std::move(path)}});
  }
}

// Preferences that cannot be turned into JSON end in a panic, since neither the writers nor the
// configuration answer has a way to return the failure.
json::Value preferences_value(const tuvel_library::Preferences& preferences) {
  auto value = preferences.to_json();
  if (!value) {
    tuvel_base::panic("preferences cannot be written: " +
                      tuvel_core::error::Error(std::move(value.error())).display());
  }
  return std::move(*value);
}

}  // namespace

void write_boards(EventContext& ctx, std::span<const Board> boards) {
  ctx.swap(Change{Change::Assoc{std::string(state_paths::kBoards), branch_value(boards)}});
}

void write_vboards(EventContext& ctx, std::span<const VBoard> vboards) {
  ctx.swap(Change{Change::Assoc{std::string(state_paths::kVboards), branch_value(vboards)}});
}

void write_collections(EventContext& ctx, std::span<const Collection> collections) {
  ctx.swap(
      Change{Change::Assoc{std::string(state_paths::kCollections), branch_value(collections)}});
}

void write_tags(EventContext& ctx, std::span<const Tag> tags) {
  ctx.swap(Change{Change::Assoc{std::string(state_paths::kTags), branch_value(tags)}});
}

void write_board(EventContext& ctx, std::int64_t id, const std::optional<Board>& board) {
  write_entry(ctx, std::string(state_paths::kBoards) + "/" + id_key(id), board);
}

void write_vboard(EventContext& ctx, std::int64_t id, const std::optional<VBoard>& vboard) {
  write_entry(ctx, std::string(state_paths::kVboards) + "/" + id_key(id), vboard);
}

void write_collection(EventContext& ctx, std::int64_t id,
                      const std::optional<Collection>& collection) {
  write_entry(ctx, std::string(state_paths::kCollections) + "/" + id_key(id), collection);
}

// The name is escaped here, so callers pass it raw. A tag "a/b" goes to the single segment
// "~sa~1b" under the tags branch; unescaped, the slash would add a level.
void write_tag(EventContext& ctx, std::string_view name, const std::optional<Tag>& tag) {
  write_entry(ctx, std::string(state_paths::kTags) + "/" + string_key(name), tag);
}

// Merged because hosts, preferences and layout live under the same branch; an Assoc of this
// one-member object would replace them.
void write_settings(EventContext& ctx, std::uint16_t file_server_port) {
  json::Object value;
  value.emplace_back("file_server_port", file_server_port);
  ctx.swap(Change{Change::Merge{std::string(state_paths::kSettings), std::move(value)}});
}

void write_hosts(EventContext& ctx, const tuvel_library::config::Hosts& hosts) {
  ctx.swap(Change{Change::Merge{std::string(state_paths::kSettingsHosts), hosts_value(hosts)}});
}

void write_preferences(EventContext& ctx, const tuvel_library::Preferences& preferences) {
  ctx.swap(Change{Change::Merge{std::string(state_paths::kSettingsPreferences),
                                preferences_value(preferences)}});
}

// Reads the window held by the context, so changes to its size or panels must be made before this
// call to be seen.
void sync_layout(EventContext& ctx) {
  LOG_DEBUG("sync_layout");
  ctx.swap(
      Change{Change::Merge{std::string(state_paths::kSettingsLayout), layout_value(ctx.window)}});
}

void sync_task_progress(EventContext& ctx, std::int64_t task_id, std::string_view name,
                        std::int32_t total, std::int32_t done,
                        const std::optional<std::string>& error) {
  json::Object value;
  value.emplace_back("task_id", task_id);
  value.emplace_back("name", name);
  value.emplace_back("total", total);
  value.emplace_back("done", done);
  // The member is written even without an error, as null, so each progress value has the same five
  // members. As the entry is replaced whole, an error reported earlier does not linger.
  value.emplace_back("error", error ? json::Value(*error) : json::Value(nullptr));
  ctx.swap(Change{
      Change::Assoc{std::string(state_paths::kTasks) + "/" + id_key(task_id), std::move(value)}});
}

void sync_master_fetch_progress(EventContext& ctx, std::int64_t pin_id, std::int32_t total,
                                std::int32_t done) {
  json::Object value;
  value.emplace_back("pin_id", pin_id);
  value.emplace_back("total", total);
  value.emplace_back("done", done);
  // Keyed by pin, so a later report for the same pin replaces the earlier one instead of adding to
  // it.
  ctx.swap(Change{
      Change::Assoc{std::string(state_paths::kFetching) + "/" + id_key(pin_id), std::move(value)}});
}

// Needs no `EventContext`: it swaps on the client state directly and therefore has to schedule the
// sync turn itself.
void error(tuvel_library::ClientState& client_state, IdleScheduler& sync_scheduler,
           std::string_view message) {
  json::Object value;
  value.emplace_back("type", "error");
  value.emplace_back("message", message);
  client_state.swap(
      Change{Change::Conj{std::string(state_paths::kNotifications), std::move(value)}});
  sync_scheduler.schedule();
}

// Used both for the hosts branch and inside the configuration answer, so a member added here shows
// up in both.
json::Value hosts_value(const tuvel_library::config::Hosts& hosts) {
  json::Object out;
  out.emplace_back("web_host", hosts.web_host);
  out.emplace_back("web_secure", hosts.web_secure);
  out.emplace_back("img_host", hosts.img_host);
  out.emplace_back("img_secure", hosts.img_secure);
  return out;
}

json::Value layout_value(const Window& window) {
  json::Object out;
  out.emplace_back("width", window.width);
  out.emplace_back("height", window.height);
  out.emplace_back("navbar_height", window.navbar_height);
  out.emplace_back("sidebar_width", window.sidebar_width);
  out.emplace_back("inspector_width", window.inspector_width);
  out.emplace_back("layout_mode", rpc::as_str(window.mode));
  out.emplace_back("show_sidebar", window.show_sidebar);
  out.emplace_back("show_inspector", window.show_inspector);
  // Computed by the window on each call rather than read from a field like the sizes above.
  out.emplace_back("main", window.viewport_frame(true).to_json());
  return out;
}

// The nested hosts and preferences have the shape `write_hosts` and `write_preferences` merge into
// the state. Layout is not part of this answer.
json::Value settings_value(std::uint16_t file_server_port,
                           const tuvel_library::config::Hosts& hosts,
                           const tuvel_library::Preferences& preferences) {
  json::Object out;
  out.emplace_back("file_server_port", file_server_port);
  out.emplace_back("hosts", hosts_value(hosts));
  out.emplace_back("preferences", preferences_value(preferences));
  return out;
}

}  // namespace tuvel_core::library::sync
