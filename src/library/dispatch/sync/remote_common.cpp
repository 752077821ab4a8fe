/*
 * Holds the shared steps of the jobs that send objects out: judging a failed call, spacing the
 * retries, claiming an object and marking a sent create. Claims live in a process-wide set behind
 * one mutex and end with the process, while marks are stored in the database and outlast it. A
 * create takes the claim first, then reads the mark, sets it before the request and clears it
 * after.
 */
#include "library/dispatch/sync/remote_common.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/log.h"

namespace tuvel_library::jobs::remote {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::remote";

constexpr std::uint64_t kFirstDelay = 10;
constexpr std::uint64_t kLongestDelay = 3600;

using tuvel_nuvolk::client::ApiError;

struct Running {
  std::mutex mutex;
  std::set<std::string, std::less<>> keys;
};

Running& running() {
  static Running r;
  return r;
}

}  // namespace

bool is_passing(const ApiError& error) {
  switch (error.kind()) {
    case ApiError::Kind::Api: {
      const std::int64_t code = error.code();
      if (code == 401 || code == 408 || code == 429 || error.is_token_refusal()) return true;
      // A plain 404 gets this far and is final, while a 503 lies outside 400 to 499 and is tried
      // again.
      return code < 400 || code > 499;
    }
    case ApiError::Kind::InvalidGrant:
    case ApiError::Kind::InvalidClientTime:
    case ApiError::Kind::Server:
    case ApiError::Kind::Io:
    case ApiError::Kind::Utf8:
    case ApiError::Kind::Http:
      return true;
  }
  return true;
}

std::uint64_t retry_delay(std::int32_t run_count) {
  std::uint64_t delay = kFirstDelay;
  // Stopping at the limit keeps a large run count from overflowing: 0 runs give 10, 3 give 80, and
  // 9 reach 5120, which the cap below turns into 3600.
  for (std::int32_t i = 0; i < run_count && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

std::int32_t run_count(const Context& context) {
  return context.has_task() ? context.current_task().run_count : 0;
}

std::optional<ObjectRun> ObjectRun::claim(std::string_view kind, std::int64_t id) {
  std::string key = std::string(kind) + "." + std::to_string(id);
  Running& r = running();
  std::lock_guard lock(r.mutex);
  if (!r.keys.insert(key).second) return std::nullopt;
  return ObjectRun(std::move(key));
}

ObjectRun::ObjectRun(ObjectRun&& other) noexcept : key_(std::move(other.key_)) {
  // A moved-from string may keep its text, so it is emptied: the temporary in claim would
  // otherwise drop the new key, and lock a mutex that claim still holds.
  other.key_.clear();
}

ObjectRun::~ObjectRun() {
  if (key_.empty()) return;
  Running& r = running();
  std::lock_guard lock(r.mutex);
  r.keys.erase(key_);
}

CreateMark::CreateMark(const store::Database& db, std::string_view kind, std::int64_t id)
    : db_(db), key_("remote.create_sent." + std::string(kind) + "." + std::to_string(id)) {}

std::expected<std::optional<std::string>, error::Error> CreateMark::read() const {
  auto stored = db_.read_json(key_);
  if (!stored) {
    // A mark that does not read is still a mark.
    if (stored.error().kind() == error::Kind::Json) return std::string();
    return std::unexpected(std::move(stored.error()));
  }
  return std::move(*stored);
}

std::expected<bool, error::Error> CreateMark::present() const {
  auto stored = read();
  if (!stored) return std::unexpected(std::move(stored.error()));
  return stored->has_value();
}

std::expected<void, error::Error> CreateMark::set(std::string_view sent) const {
  return db_.write_json(key_, sent);
}

void CreateMark::clear() const {
  if (auto r = db_.delete_json(key_); !r) {
    LOG_WARN("Failed to clear {}: {}", key_, r.error().text());
  }
}

std::optional<std::int64_t> user_id(const Context& context) {
  auto account = context.auth().get_credential();
  if (!account) return std::nullopt;
  return account->user_id;
}

std::optional<std::vector<std::string>> split_tags(const std::optional<std::string>& tags) {
  if (!tags) return std::nullopt;
  std::vector<std::string> out;
  std::string_view rest = *tags;
  while (true) {
    const std::size_t bar = rest.find('|');
    // Without a bar left, substr takes the whole rest; "a||b" gives "a", "", "b", and an empty
    // text gives one empty piece.
    out.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return out;
}

}  // namespace tuvel_library::jobs::remote
