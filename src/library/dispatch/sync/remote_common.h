#pragma once

// What the jobs that send local objects to the service share: how a failed call ends a job, one
// run per object at a time, the mark of a create that was sent, and the ids of a board's pins.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/context/context.h"
#include "library/error/api_error.h"
#include "library/error/error.h"
#include "library/error/json_error.h"
#include "nuvolk/client/api_error.h"
#include "nuvolk/client/inner_client.h"

namespace tuvel_library::jobs::remote {

// A failure that may pass by itself, so the job is tried again: the request may not have reached
// the service (transport, an unreadable reply such as a gateway's page), the service was busy
// (5xx, 408, 429) or the account's token was refused (401, 403 "Token", a failed refresh). Any
// other refusal of the service is its final answer to this request.
bool is_passing(const tuvel_nuvolk::client::ApiError& error);

// The wait before the next run of a task that has run `run_count` times: 10 s, doubled per run,
// at most an hour.
std::uint64_t retry_delay(std::int32_t run_count);

// The run count of the context's task (0 without one).
std::int32_t run_count(const Context& context);

// Held while one job works on one local object: a second job for the same object in this process
// does not start (it is deferred) until the first ends.
class ObjectRun {
 public:
  // None while another run holds the object.
  static std::optional<ObjectRun> claim(std::string_view kind, std::int64_t id);
  ObjectRun(ObjectRun&& other) noexcept;
  ObjectRun& operator=(ObjectRun&&) = delete;
  ~ObjectRun();

 private:
  explicit ObjectRun(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// A create request that has gone out without its answer being stored: written before the
// request with what the request sends (a JSON record), removed once the object's service id is
// stored or the service refused it. A run that finds it looks for the object among the service's
// newest before it creates again, by what was sent: the row may have been edited since.
class CreateMark {
 public:
  CreateMark(const Context& context, std::string_view kind, std::int64_t id)
      : CreateMark(context.db(), kind, id) {}
  CreateMark(const store::Database& db, std::string_view kind, std::int64_t id);

  // The record of what was sent; none without a mark, "" for a mark that holds no readable one.
  std::expected<std::optional<std::string>, error::Error> read() const;
  std::expected<bool, error::Error> present() const;
  std::expected<void, error::Error> set(std::string_view sent) const;
  // Errors are logged and dropped: a mark left over costs one look at the service.
  void clear() const;

 private:
  const store::Database& db_;
  std::string key_;
};

// The reply of a call read as T: a failed call is the library's NuvolkApi error, a reply that
// does not read its Json error.
template <class T>
std::expected<T, error::Error> read_reply(tuvel_nuvolk::client::ApiResult&& reply) {
  if (!reply) return std::unexpected(error::Error(std::move(reply.error())));
  auto record = T::deserialize(std::move(*reply));
  if (!record) return std::unexpected(error::Error(std::move(record.error())));
  return std::move(*record);
}

// The signed-in account's user id; none when nobody is signed in.
std::optional<std::int64_t> user_id(const Context& context);

// The text as a view, none without one.
inline std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The tags text split at every "|", empty pieces kept; none without a text.
std::optional<std::vector<std::string>> split_tags(const std::optional<std::string>& tags);

}  // namespace tuvel_library::jobs::remote
