#pragma once

// The writers that mirror the library, the core's settings, task and download progress and error
// notices into the front end's state tree. Each records exactly one change and makes sure one
// state-sync turn is pending, so any number of writers in one turn leave in one "sync"; they keep
// nothing between calls and report no failure.
//
// Branch keys are "~s" and the entity's key (the id in decimal, a tag's name), escaped
// (state_path.h) alike in the entry paths and in the branch values, so an entry has one key.
//
// Two layers: the `sync_` writers read through the context's library (a failed read records
// nothing and asks for no sync) and hand what they read to the matching `write_` function, which
// takes the records.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace tuvel_library {
class ClientState;
class Preferences;
namespace config {
struct Hosts;
}
namespace models {
struct Board;
struct Collection;
struct Tag;
struct VBoard;
}  // namespace models
}  // namespace tuvel_library

namespace tuvel_core {
struct EventContext;
class IdleScheduler;
struct Window;
}  // namespace tuvel_core

namespace tuvel_core::library::sync {

namespace json = tuvel_base::json;
using tuvel_library::models::Board;
using tuvel_library::models::Collection;
using tuvel_library::models::Tag;
using tuvel_library::models::VBoard;

// --- Read through the library, then written.

// Whole branches.
void sync_boards(EventContext& ctx);
void sync_vboards(EventContext& ctx);
void sync_collections(EventContext& ctx);
void sync_tags(EventContext& ctx);
// One entry: assoc'ed, or dissoc'ed when the entity is gone.
void sync_board(EventContext& ctx, std::int64_t id);
void sync_vboard(EventContext& ctx, std::int64_t id);
void sync_collection(EventContext& ctx, std::int64_t id);
void sync_tag(EventContext& ctx, std::string_view name);
// The file server's port, the hosts, the preferences.
void sync_settings(EventContext& ctx);
void sync_hosts(EventContext& ctx);
void sync_preferences(EventContext& ctx);
// The answer of "get_config" from the library's port, hosts and preferences.
json::Value settings_value(EventContext& ctx);

// --- Written from what they are given.

// Whole branches, assoc'ed: "/boards", "/vboards", "/collections", "/tags". Of records with
// equal keys the last one stays.
void write_boards(EventContext& ctx, std::span<const Board> boards);
void write_vboards(EventContext& ctx, std::span<const VBoard> vboards);
void write_collections(EventContext& ctx, std::span<const Collection> collections);
void write_tags(EventContext& ctx, std::span<const Tag> tags);

// One entry, at the path made from the id or name given: assoc'ed, or dissoc'ed when the entity
// is gone (none).
void write_board(EventContext& ctx, std::int64_t id, const std::optional<Board>& board);
void write_vboard(EventContext& ctx, std::int64_t id, const std::optional<VBoard>& vboard);
void write_collection(EventContext& ctx, std::int64_t id,
                      const std::optional<Collection>& collection);
void write_tag(EventContext& ctx, std::string_view name, const std::optional<Tag>& tag);

// Merges {"file_server_port"} into "/settings".
void write_settings(EventContext& ctx, std::uint16_t file_server_port);
// Merges the hosts value into "/settings/hosts".
void write_hosts(EventContext& ctx, const tuvel_library::config::Hosts& hosts);
// Merges the preferences into "/settings/preferences".
void write_preferences(EventContext& ctx, const tuvel_library::Preferences& preferences);
// Merges the layout value of the window into "/settings/layout".
void sync_layout(EventContext& ctx);

// Replaces "/tasks/~s" and the task id.
void sync_task_progress(EventContext& ctx, std::int64_t task_id, std::string_view name,
                        std::int32_t total, std::int32_t done,
                        const std::optional<std::string>& error);
// Replaces "/fetching/~s" and the pin id.
void sync_master_fetch_progress(EventContext& ctx, std::int64_t pin_id, std::int32_t total,
                                std::int32_t done);
// Appends {"type": "error", "message"} to "/notifications".
void error(tuvel_library::ClientState& client_state, IdleScheduler& sync_scheduler,
           std::string_view message);

// {"web_host", "web_secure", "img_host", "img_secure"}: the hosts the front end loads from.
json::Value hosts_value(const tuvel_library::config::Hosts& hosts);
// The window's sizes, mode, panel switches and "main", the content frame left of the scroll bar.
json::Value layout_value(const Window& window);
// {"file_server_port", "hosts", "preferences"}: the answer of "get_config".
json::Value settings_value(std::uint16_t file_server_port,
                           const tuvel_library::config::Hosts& hosts,
                           const tuvel_library::Preferences& preferences);

}  // namespace tuvel_core::library::sync
