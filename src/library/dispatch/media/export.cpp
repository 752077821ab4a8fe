/*
 * Copies pin masters into a folder, one pin after the other. Both jobs prepare the folder and pass
 * each pin to copy_pin_master, which skips a file that is already there, lets source_of choose
 * where the picture comes from and lets write_new place it. A pin that fails is logged and still
 * counted, while a folder that cannot be made, or a failed board, count or page query in a board
 * export, ends the job with an error.
 */
#include "library/dispatch/media/export.h"

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "library/context/context.h"
#include "library/media/masters/file_length.h"
#include "library/media/masters/image_download.h"
#include "library/store/pin.h"
#include "library/util/files.h"
#include "library/util/pending_file.h"
#include "library/util/safe_name.h"

namespace tuvel_library::jobs::export_ {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::export";
constexpr std::int32_t kBoardPage = 20;

namespace fs = std::filesystem;
using models::FileLocation;

// Where the pin's picture comes from: a file, or an address to download.
struct Source {
  // source_of sets exactly one of the two, and write_new relies on it: without a file it uses the
  // url unchecked.
  std::optional<fs::path> file;
  std::optional<std::string> url;
};

// A local pin is served from its file_url alone, as a web address or a path. For the others the
// master on disk comes first, and a Library pin whose file has gone missing falls back to the
// service.
std::expected<Source, error::Error> source_of(const Context& context, const models::Pin& pin) {
  std::error_code ec;
  if (pin.file_location == FileLocation::Local) {
    if (!pin.file_url) return std::unexpected(error::Error::unknown("the pin names no file"));
    if (tuvel_library::media::is_web_address(*pin.file_url))
      return Source{std::nullopt, *pin.file_url};
    return Source{fs::path(*pin.file_url), std::nullopt};
  }
  const fs::path master = context.master_root() / pin.master_path();
  if (pin.file_location == FileLocation::Library && fs::is_regular_file(master, ec)) {
    return Source{master, std::nullopt};
  }
  if (auto url = pin.remote_master_url(context.config().file_places()))
    return Source{std::nullopt, *url};
  return std::unexpected(error::Error::unknown("the pin's master is neither here nor on the service"));
}

// Puts the picture at the first free name from `target` on; a name taken meanwhile moves on to
// the next one.
std::expected<void, error::Error> write_new(const Source& source, const fs::path& folder,
                                            const std::string& name, fs::path target) {
  while (true) {
    // Both ways of writing give false when the target is taken. If "cat.jpg" appears after the
    // caller's check, the loop goes on with a free name such as "cat_1.jpg" and does not replace
    // the file.
    auto placed = source.file ? util::copy_as_new(*source.file, target)
                              : tuvel_library::media::download_image_file(
                                    *source.url, target, tuvel_library::media::Placement::New);
    if (!placed) return std::unexpected(std::move(placed.error()));
    if (*placed) return {};
    target = util::unique_file_path(folder, name);
  }
}

// Makes the folder, and removes the temporary files that an export killed while it wrote left
// there: one listing per export, however many pins it copies.
std::expected<void, error::Error> prepare_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists is no error here, so an export can be repeated into the same
  // place.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(error::Error(ec));
  util::remove_abandoned_files(folder);
  return {};
}

// total is a reference because the raised value must last. Three pins report 1 of 3, 2 of 3 and 3
// of 4, and the caller closes with 4 of 4. If a board yields more pins than were counted, the
// total keeps moving ahead of done.
void progress(const Context& context, std::uint64_t& total, std::uint64_t done) {
  // The last report inside the loop stays below the total; the final one shows completion.
  if (done == total) ++total;
  context.update_task_progress(total, done, std::nullopt);
}

void copy_logged(const Context& context, const models::Pin& pin, const fs::path& folder) {
  if (auto r = copy_pin_master(context, pin, folder); !r) {
    LOG_ERROR("Error copy master, pin_id: {}, error: {}", pin.id, r.error().text());
  }
}

}  // namespace

std::string board_folder_name(std::string_view title) {
  std::string name(title);
  // Going byte by byte is fine for UTF-8, where the bytes of a longer character never equal one of
  // these ASCII signs. "a/b: c" becomes "a_b_ c".
  for (char& c : name) {
    switch (c) {
      case '/': case '\\': case '*': case '?': case ':': case '"': case '|': case '<': case '>':
        c = '_';
        break;
      default:
        break;
    }
  }
  return util::safe_base_name(name);
}

std::expected<void, error::Error> copy_pin_master(const Context& context, const models::Pin& pin,
                                                  const fs::path& folder) {
  // The pin's file name comes from the service or an imported file: one plain entry of the folder.
  const std::string name = util::safe_base_name(pin.file_name);
  fs::path target = folder / name;
  std::error_code ec;
  // symlink_status makes a link without a target count as a taken name too.
  if (fs::exists(fs::symlink_status(target, ec))) {
    // Name and length decide; the contents are not compared.
    if (tuvel_library::media::stored_length(target) == pin.file_length) return {};
    target = util::unique_file_path(folder, name);
  }
  // The source is looked up only now, so a pin that is already exported needs neither its master
  // nor the service.
  auto source = source_of(context, pin);
  if (!source) return std::unexpected(std::move(source.error()));
  return write_new(*source, folder, name, target);
}

JobResult export_pins(Context& context, std::vector<std::int64_t> pin_ids, std::string path) {
  LOG_INFO("Exporting {} pins to directory: {}", pin_ids.size(), path);
  const fs::path folder(path);
  if (auto r = prepare_folder(folder); !r) return std::unexpected(std::move(r.error()));
  std::uint64_t total = pin_ids.size();
  context.update_task_progress(total, 0, std::nullopt);
  std::uint64_t done = 0;
  for (const std::int64_t id : pin_ids) {
    auto pin = context.db().get_pin(id);
    // A pin that cannot be read or no longer exists is passed over but still counted below, so the
    // progress reaches its end.
    if (pin && *pin) copy_logged(context, **pin, folder);
    progress(context, total, ++done);
  }
  context.update_task_progress(total, total, std::nullopt);
  return JobOutcome{JobOutcome::Done{}};
}

JobResult export_board(Context& context, std::int64_t board_id, std::string path) {
  const store::Database& db = context.db();
  auto board = db.get_board(board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  // A board that is gone ends the job before a folder is made for it.
  if (!*board) return JobOutcome{JobOutcome::Done{}};
  LOG_INFO("Export board: {}, title: {}", (*board)->id, (*board)->title);
  const fs::path folder = fs::path(path) / board_folder_name((*board)->title);
  if (auto r = prepare_folder(folder); !r) return std::unexpected(std::move(r.error()));
  store::Query query =
      store::Query::builder().board(board_id).reverse(false).limit(kBoardPage).build();
  auto counted = db.count_pins(query);
  if (!counted) return std::unexpected(std::move(counted.error()));
  std::uint64_t total = static_cast<std::uint64_t>(std::max<std::int64_t>(*counted, 0));
  context.update_task_progress(total, 0, std::nullopt);
  std::uint64_t done = 0;
  query.offset = 0;
  while (true) {
    auto page = db.search_pins(query);
    // The job ends here on a failed read, but the files copied so far stay in the folder.
    if (!page) return std::unexpected(std::move(page.error()));
    if (page->empty()) break;
    for (const models::Pin& pin : *page) {
      copy_logged(context, pin, folder);
      progress(context, total, ++done);
    }
    // The next page starts from the last pin's id: if the 20 pins end with id 57, the offset
    // becomes 57. This depends on the order fixed in the query, so the two must be changed
    // together.
    query.offset = page->back().id;
  }
  context.update_task_progress(total, total, std::nullopt);
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::export_
