#include "core/library/actions/copy_masters.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/sync.h"
#include "library/library.h"
#include "library/state/change.h"
#include "library/state/paths.h"

namespace tuvel_core::library::actions {

namespace state_paths = tuvel_library::state_paths;

namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::actions::copy_masters";

constexpr std::string_view kTooMany = "对不起，最多只支持一次性复制 1000 个文件";
constexpr std::string_view kReadFailed = "读取数据库错误";
constexpr std::string_view kWriteFailed = "对不起，剪贴板写入错误";

// A master named by a remote address, or a path at which nothing is, has to be downloaded.
bool is_on_disk(const std::string& file) {
  if (file.starts_with("http://") || file.starts_with("https://")) return false;
  std::error_code ec;
  return std::filesystem::exists(file, ec);
}

void notify_error(EventContext& ctx, std::string_view message) {
  sync::error(ctx.client_state, ctx.sync_scheduler, message);
}

}  // namespace

ActionStep PasteboardWriteMastersAction::poll(EventContext& ctx, ActionId id) {
  if (pins_by_id.empty()) return collect(ctx, id);
  if (!download_task) {
    if (!missing_masters.empty()) {
      auto task = ctx.lib().download_masters(missing_masters, true);
      if (task) {
        download_task = *task;
        return ActionStep::Continue;
      }
      LOG_ERROR("Error download masters: {}", task.error().debug());
    }
    write_pasteboard(ctx, id);
    return ActionStep::Done;
  }
  return wait_for_download(ctx, id);
}

ActionStep PasteboardWriteMastersAction::collect(EventContext& ctx, ActionId id) {
  while (true) {
    auto next = selection.next(ctx);
    if (!next) {
      LOG_ERROR("Error get pins: {}", next.error().debug());
      notify_error(ctx, kReadFailed);
      return ActionStep::Done;
    }
    if (!*next) break;
    selected_ids.push_back(**next);
    if (selected_ids.size() > kMaxCopiedPins) {
      notify_error(ctx, kTooMany);
      return ActionStep::Done;
    }
  }
  auto& lib = ctx.lib();
  auto pins = lib.get_pins_by_ids(selected_ids);
  if (!pins) {
    LOG_ERROR("Error get pins: {}", pins.error().debug());
    notify_error(ctx, kReadFailed);
    return ActionStep::Done;
  }
  const auto places = lib.config().file_places();
  for (auto& pin : *pins) {
    if (!pin) continue;
    // A pin whose master cannot be named is not downloaded.
    auto file = pin->master_file(places);
    if (file && !is_on_disk(*file)) missing_masters.push_back(pin->id);
    pins_by_id.insert_or_assign(pin->id, std::move(*pin));
  }
  // No pin of the selection exists: nothing to download, and the copy has nothing to put.
  if (pins_by_id.empty()) {
    write_pasteboard(ctx, id);
    return ActionStep::Done;
  }
  return ActionStep::Continue;
}

ActionStep PasteboardWriteMastersAction::wait_for_download(EventContext& ctx, ActionId id) {
  auto& lib = ctx.lib();
  // A download can take minutes: the action waits off the queue between two looks at its task.
  if (lib.is_task_running(*download_task)) return ActionStep::Wait;
  auto row = lib.get_task(*download_task);
  if (!row) {
    LOG_ERROR("Failed to get task: {}", row.error().text());
  } else if (*row && !(*row)->is_failed() && !(*row)->is_done()) {
    return ActionStep::Wait;
  }
  // Ended well (the runner deleted its row) or failed: the masters on the disk are copied.
  write_pasteboard(ctx, id);
  return ActionStep::Done;
}

void PasteboardWriteMastersAction::write_pasteboard(EventContext& ctx, ActionId id) {
  auto& lib = ctx.lib();
  if (!missing_masters.empty()) {
    // Downloaded masters are now at their place in the library.
    auto fresh = lib.get_pins_by_ids(missing_masters);
    if (!fresh) {
      LOG_ERROR("Error get pins: {}", fresh.error().debug());
      notify_error(ctx, kReadFailed);
      return;
    }
    for (auto& pin : *fresh) {
      if (pin) pins_by_id.insert_or_assign(pin->id, std::move(*pin));
    }
  }
  const auto places = lib.config().file_places();
  std::vector<std::string> paths;
  for (std::int64_t pin_id : selected_ids) {
    auto pin = pins_by_id.find(pin_id);
    if (pin == pins_by_id.end()) continue;
    auto file = pin->second.master_file(places);
    if (file && is_on_disk(*file)) paths.push_back(std::move(*file));
  }
  const std::uint64_t count = pins_by_id.size();
  // Without a file the clipboard is left as it was, so no copy may be reported.
  if (paths.empty()) {
    LOG_ERROR(
        "Error write files to pasteboard: none of the {} pins found has its master file on "
        "the disk",
        count);
    notify_error(ctx, kWriteFailed);
    return;
  }
  auto written = helper ? pasteboard::write_files(std::move(paths), *helper)
                        : pasteboard::write_files(std::move(paths));
  if (!written) {
    LOG_ERROR("Error write files to pasteboard: {}", written.error().debug());
    notify_error(ctx, kWriteFailed);
    return;
  }
  update_progress(ctx, id, count, count, false);
  json::Object notice;
  notice.emplace_back("type", "success");
  notice.emplace_back("message", fmt::format("已经将 {} 个文件复制到粘贴板", count));
  ctx.swap(tuvel_library::Change{
      tuvel_library::Change::Conj{std::string(state_paths::kNotifications), std::move(notice)}});
}

}  // namespace tuvel_core::library::actions
