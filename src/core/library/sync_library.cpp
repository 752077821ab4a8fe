// The state writers that read the library first.

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/sync.h"
#include "library/library.h"

namespace tuvel_core::library::sync {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::sync";

}  // namespace

// A failed read skips the write, so the front end keeps the branch it has. An empty list is a
// successful read and does replace the branch, with an empty object.
void sync_boards(EventContext& ctx) {
  LOG_DEBUG("sync_boards");
  if (auto boards = ctx.lib().get_boards()) write_boards(ctx, *boards);
}

void sync_vboards(EventContext& ctx) {
  LOG_DEBUG("sync_vboards");
  if (auto vboards = ctx.lib().get_vboards()) write_vboards(ctx, *vboards);
}

void sync_collections(EventContext& ctx) {
  LOG_DEBUG("sync_collections");
  if (auto collections = ctx.lib().get_collections()) write_collections(ctx, *collections);
}

void sync_tags(EventContext& ctx) {
  LOG_DEBUG("sync_tags");
  if (auto tags = ctx.lib().get_tags()) write_tags(ctx, *tags);
}

// Two outcomes are kept apart: a failed read stops at the `if`, while a successful read that finds
// no board passes an empty optional on, and `write_board` then removes the entry.
void sync_board(EventContext& ctx, std::int64_t id) {
  if (auto board = ctx.lib().get_board(id)) write_board(ctx, id, *board);
}

void sync_vboard(EventContext& ctx, std::int64_t id) {
  if (auto vboard = ctx.lib().get_vboard(id)) write_vboard(ctx, id, *vboard);
}

void sync_collection(EventContext& ctx, std::int64_t id) {
  if (auto collection = ctx.lib().get_collection(id)) write_collection(ctx, id, *collection);
}

// The name that was looked up also makes the path, so the entry of a deleted tag can still be
// found and removed.
void sync_tag(EventContext& ctx, std::string_view name) {
  LOG_DEBUG("sync_tag: {}", name);
  if (auto tag = ctx.lib().get_tag(name)) write_tag(ctx, name, *tag);
}

// Writes the port alone; hosts and preferences have writers of their own below.
void sync_settings(EventContext& ctx) {
  LOG_DEBUG("sync_settings");
  write_settings(ctx, ctx.lib().file_server_port());
}

void sync_hosts(EventContext& ctx) { write_hosts(ctx, ctx.lib().config().hosts()); }

void sync_preferences(EventContext& ctx) {
  LOG_DEBUG("sync_preferences");
  write_preferences(ctx, ctx.lib().get_preferences());
}

// Gathers the three parts and leaves the building to the overload that takes them, recording no
// change in the state.
json::Value settings_value(EventContext& ctx) {
  const tuvel_library::Library& lib = ctx.lib();
  return settings_value(lib.file_server_port(), lib.config().hosts(), lib.get_preferences());
}

}  // namespace tuvel_core::library::sync
