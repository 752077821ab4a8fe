#include "library/dispatch/media/create_pin.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>

#include "base/log.h"
#include "base/saturate.h"
#include "base/text/utf8.h"
#include "library/context/context.h"
#include "library/dispatch/media/delete_file.h"
#include "library/error/http_error.h"
#include "library/error/url_error.h"
#include "library/media/file_hasher/file_hasher.h"
#include "library/media/img/decoders.h"
#include "library/media/img/format.h"
#include "library/media/img/image_error.h"
#include "library/media/img/processing.h"
#include "library/media/img/util.h"
#include "library/media/jobs/make_thumbnail.h"
#include "library/media/jobs/media_env.h"
#include "library/media/masters/file_length.h"
#include "library/media/masters/image_download.h"
#include "library/store/pin.h"
#include "library/store/pin_changes.h"
#include "library/util/path_within.h"
#include "library/util/pending_file.h"
#include "library/util/safe_name.h"
#include "nuvolk/http/uri.h"

namespace tuvel_library::jobs::create_pin {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::create_pin";
constexpr std::int32_t kDeletePriority = 5;

namespace fs = std::filesystem;

// The bytes a sniff of the file's format reads.
constexpr std::size_t kSniffBytes = 20;

// The format of a file's first 20 bytes, zero-padded, as a sniff of the file gives it.
std::expected<img::ImgFormat, error::Error> sniff(std::span<const std::uint8_t> head) {
  std::array<std::uint8_t, 20> first{};
  std::copy_n(head.begin(), std::min(head.size(), first.size()), first.begin());
  return img::util::guess_format(first);
}

// Stores the thumbnail made from the import's decode and marks the pin with it; when it cannot
// be made or stored, the thumbnail job makes it later from the master.
bool store_thumbnail(const Context& context, models::Pin& pin, const img::Decoded& picture,
                     img::ImgFormat format) {
  if (!context.has_thumb_store()) return false;
  auto thumb = img::processing::make_thumb(picture, format, make_thumbnail::kThumbWidth);
  if (!thumb) {
    LOG_WARN("Thumbnail of pin {} left to its job: {}", pin.id, thumb.error().text());
    return false;
  }
  if (auto r = context.thumb_store().write_thumb(pin.id, thumb->second, thumb->first); !r) {
    LOG_WARN("Thumbnail of pin {} left to its job: {}", pin.id, r.error().text());
    return false;
  }
  pin.status = pin.status | models::PinFlags::THUMB;
  pin.img_type = std::move(thumb->first);
  return true;
}

JobResult suspended(JobError error) { return JobOutcome{JobOutcome::Suspended{std::move(error)}}; }

// The text of the path of a web address after its last "/", as written (no decoding), without
// query or fragment.
std::expected<std::string, error::Error> url_name(const std::string& url) {
  auto uri = tuvel_nuvolk::http::Uri::parse(url);
  if (!uri) return std::unexpected(error::Error(UrlError{uri.error()}));
  std::string_view path = uri->path_and_query();
  path = path.substr(0, path.find_first_of("?#"));
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The transport's own text for a failed download, as the task's reason shows it.
std::string download_reason(const error::Error& e) {
  if (const auto* cause = e.cause<tuvel_nuvolk::http_client::Error>()) return cause->text();
  return e.text();
}

// A run is killed with its master placed, in part or whole, and its pin not stored: the next run
// has a new id, and so another master path. So each run names its master, relative to the
// masters folder, in its task's progress text before it writes it, and first removes the one an
// earlier run named. The pin's transaction deletes the task row, and the name with it: a master
// that a pin owns is never named there.
std::expected<void, error::Error> claim_master(Context& context, const fs::path& master_path) {
  const auto row = context.task_row();
  if (!row) return {};
  const std::string& left = context.current_task().progress;
  if (!left.empty() && fs::path(left) != master_path) {
    const fs::path earlier = context.master_root() / left;
    // A download killed half-way leaves its temporary file instead.
    if (util::lies_below(earlier, context.master_root())) {
      util::remove_abandoned_files(earlier.parent_path());
    }
    (void)delete_file::delete_file(context, earlier.string());
  }
  auto named = context.db().update_task(*row, master_path.string());
  if (!named) return std::unexpected(std::move(named.error()));
  return {};
}

// The pins whose content key is `key`; none when the store cannot be read.
std::vector<std::int64_t> holders(const Context& context, const std::string& key) {
  std::vector<std::int64_t> ids;
  if (auto held = context.file_hasher().get_hash_by_sha1(key)) {
    for (const file_hasher::Hash& h : *held) ids.push_back(h.id);
  }
  return ids;
}

// Held from an import's last look for its content to the storing of its pin's content key, so
// that two imports of one picture at the same time (a task a killed core left and the same file
// imported again) make one pin.
std::mutex& content_claims() {
  static std::mutex claims;
  return claims;
}

// A new pin has no file key until the service knows it, so nothing else gives it a content key
// yet: the import stores the one of its file, and a later import of the same file finds the pin
// (an interrupted import run again makes no doubles). The key is kept when the pin's row is
// written again without one, and is replaced by the file key's once it has one.
void claim_content(const Context& context, std::int64_t pin_id, const std::string& key) {
  auto stored = context.file_hasher().insert(file_hasher::Hash{pin_id, key, std::nullopt});
  if (!stored) {
    LOG_WARN("Content key of pin {} not stored: {}", pin_id, stored.error().text());
  }
}

}  // namespace

void cleanup(const Context& context, const fs::path& master) {
  const std::string text = master.string();
  if (!tuvel_base::is_valid_utf8(text)) return;
  (void)context.schedule(Job{job::DeleteFile{text}}.priority(kDeletePriority));
}

JobResult create_pin(Context& context, models::CreatePinData data) {
  LOG_INFO("Creating pin, board_id: {}, data: {}", optional_id(data.board_id), data.to_string());
  const bool remote = data.is_remote();
  const store::Database& db = context.db();
  models::Pin pin = models::Pin::empty();
  auto id = db.next_id();
  if (!id) return std::unexpected(std::move(id.error()));
  pin.id = *id;

  std::string name;
  if (remote) {
    auto found = url_name(data.path);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->empty()) return suspended(JobError{JobError::InvalidImageUrl{data.path}});
    name = std::move(*found);
  } else {
    name = fs::path(data.path).filename().string();
    // A path naming a folder, or no file at all, gives no file to import.
    std::error_code ec;
    if (name.empty() || !fs::exists(data.path, ec) || fs::is_directory(data.path, ec)) {
      return suspended(JobError{JobError::FileNotExists{data.path}});
    }
  }
  name = util::safe_base_name(name);

  pin.file_url = data.path;
  // The master is stored under the id and the name, within the file systems' limit on a name;
  // the id keeps a shortened name unique.
  const std::string id_prefix = fmt::format("{}-", pin.id);
  pin.file_name = id_prefix + util::shorten_name(name, util::kMaxNameBytes - id_prefix.size());
  pin.link = data.url;
  if (data.text) {
    pin.raw_text = data.text;
  } else if (context.config().prefs().filename_as_desc()) {
    pin.raw_text = fs::path(name).stem().string();
  }
  if (data.tags && !data.tags->empty()) pin.tags = fmt::format("{}", fmt::join(*data.tags, "|"));

  const fs::path master = context.master_root() / pin.master_path();
  if (auto r = claim_master(context, pin.master_path()); !r)
    return std::unexpected(std::move(r.error()));
  // The file is read once: its first bytes sniffed before anything is copied, then copied,
  // hashed for its content key and kept whole for the decode. Only a regular file is read (see
  // read_file).
  std::optional<img::ImgFormat> sniffed;
  file_hasher::ReadOptions options{
      .head_limit = std::numeric_limits<std::size_t>::max(),
      .copy_to = remote ? nullptr : &master,
      .check_bytes = kSniffBytes,
      .check_head =
          [&sniffed](std::span<const std::uint8_t> head) -> std::expected<void, error::Error> {
        auto format = sniff(head);
        if (!format) return std::unexpected(std::move(format.error()));
        sniffed = *format;
        return {};
      }};
  if (remote) {
    if (auto r = tuvel_library::media::download_image_file(data.path, master); !r) {
      cleanup(context, master);
      return suspended(JobError{JobError::Download{data.path, download_reason(r.error())}});
    }
  }
  auto read = file_hasher::read_file(remote ? master : fs::path(data.path), options);
  if (!read) {
    using Why = file_hasher::ReadError::Why;
    // A refused local file was never copied; a downloaded one is there.
    if (remote) cleanup(context, master);
    if (read.error().why == Why::Io) return std::unexpected(std::move(read.error().error));
    const error::Error refusal = read.error().why == Why::NotRegular
                                     ? error::Error(img::ImageError::io("Not a regular file"))
                                     : std::move(read.error().error);
    LOG_ERROR("Unknown image type: {}, {}", data.path, refusal.text());
    return suspended(JobError{JobError::ImageFormat{data.path, refusal.text()}});
  }

  if (!data.force) {
    if (auto held = context.file_hasher().get_hash_by_sha1(read->key); held && !held->empty()) {
      std::vector<std::int64_t> ids;
      for (const file_hasher::Hash& h : *held) ids.push_back(h.id);
      cleanup(context, master);
      return suspended(JobError{JobError::PinDuplicated{std::move(ids)}});
    }
  }

  std::error_code length_error;
  const std::uintmax_t length = fs::file_size(master, length_error);
  if (length_error) return std::unexpected(error::Error(length_error));
  pin.file_length = tuvel_library::media::file_length_field(length);
  pin.file_location = models::FileLocation::Library;
  pin.status = pin.status | models::PinFlags::FETCH;
  pin.img_type = std::string(img::util::format_to_content_type(*sniffed));

  if (data.board_id) {
    auto board = db.get_board(*data.board_id);
    if (!board) return std::unexpected(std::move(board.error()));
    if (*board) {
      pin.board_id = (*board)->id;
      pin.remote_board_id = (*board)->remote_id;
      pin.is_private = models::pin_privacy_of_board((*board)->is_private);
    }
  }

  // Decoded once, here: a picture that cannot be decoded is refused before it is a pin, and its
  // thumbnail is made from this decode. The pixels and the file's bytes go before the pin is
  // stored.
  bool thumb_made = false;
  {
    auto decoded = img::util::open_decoded(
        master, read->head,
        img::DecodeOptions{.shrink_width = make_thumbnail::kThumbWidth, .count_frames = true});
    read->head = {};
    if (!decoded) {
      LOG_ERROR("Failed to get image dimension: {}, reason: {}", data.path, decoded.error().text());
      cleanup(context, master);
      return suspended(JobError{JobError::ImageFormat{data.path, decoded.error().text()}});
    }
    const img::Decoded& picture = decoded->first;
    if (data.width != 0 && data.height != 0) {
      pin.img_width = tuvel_base::saturate_cast<std::int32_t>(data.width);
      pin.img_height = tuvel_base::saturate_cast<std::int32_t>(data.height);
    } else {
      pin.img_width = tuvel_base::saturate_cast<std::int32_t>(picture.width);
      pin.img_height = tuvel_base::saturate_cast<std::int32_t>(picture.height);
    }
    pin.img_frames = tuvel_base::saturate_cast<std::int32_t>(picture.frames);
    thumb_made = store_thumbnail(context, pin, picture, decoded->second);
  }

  // The content is claimed with the pin: see `claim_content`. (A forced import in a process
  // without the store, as a test's child, claims nothing.)
  const bool claims = read && context.has_file_hasher();
  std::unique_lock claim(content_claims(), std::defer_lock);
  if (claims) {
    claim.lock();
    if (!data.force) {
      if (auto held = holders(context, read->key); !held.empty()) {
        cleanup(context, master);
        return suspended(JobError{JobError::PinDuplicated{std::move(held)}});
      }
    }
  }
  const std::int64_t pin_id = pin.id;
  // Each run makes a new pin: the task ends in the transaction that stores it.
  if (auto r =
          db.create_pin(std::move(pin), {.refresh_board = true, .done_task = context.task_row()});
      !r) {
    // The master of a pin that was never stored belongs to nothing (the next run stores its own
    // under a new id): removed at once, as a queued removal would need the same failing disk.
    std::error_code ec;
    fs::remove(master, ec);
    if (thumb_made) (void)context.thumb_store().delete_thumb(pin_id);
    return std::unexpected(std::move(r.error()));
  }
  if (claims) claim_content(context, pin_id, read->key);
  if (claim.owns_lock()) claim.unlock();
  (void)context.schedule_transient(Job{job::ProcessLogs{}}.run());
  if (thumb_made) {
    // What the thumbnail job would ask for after the thumbnail, which it now finds made. Lost to
    // a crash before it is stored, the pin-state check asks for the palette of a pin without its
    // mark.
    const store::Database::Unsynced unsynced(store::Database::Unsynced::Use::Bookkeeping);
    (void)context.schedule(
        Job{job::ExtractColorPalette{pin_id}}.priority(make_thumbnail::kPalettePriority));
  }
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::create_pin
