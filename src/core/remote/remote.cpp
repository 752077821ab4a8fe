#include "core/remote/remote.h"

#include "base/log.h"
#include "base/thread.h"
#include "library/jobs/worker_pool.h"

namespace tuvel_core::remote {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::remote";
namespace json = tuvel_base::json;

// The most refreshes one user-information job makes of its own.
constexpr int kMaxRefreshes = 4;

// The code and the message the main loop sees for a failed call.
std::pair<std::int64_t, std::string> reported(const ApiError& error) {
  switch (error.kind()) {
    case ApiError::Kind::Server:
    case ApiError::Kind::Io:
      return {500, error.message()};
    case ApiError::Kind::InvalidGrant:
      return {403, "invalid grant"};
    case ApiError::Kind::InvalidClientTime:
      return {403, "invalid client time"};
    case ApiError::Kind::Api:
      return {error.code(), error.message()};
    case ApiError::Kind::Utf8:
      return {500, "invalid utf-8 data"};
    case ApiError::Kind::Http:
      return {500, "Http error: " + error.transport()->text()};
  }
  return {500, error.text()};
}

}  // namespace

Submit pool() {
  using tuvel_library::jobs::WorkerPool;
  // Releasing the pool never waits for a job: a sign-in against a service that does not answer
  // runs until its transfer stalls out (a minute), and the process ends at the end of its input
  // without it. A busy pool is released on a thread of its own, which drops the waiting jobs and
  // joins the running ones as they end.
  std::shared_ptr<WorkerPool> threads(new WorkerPool(Remote::kPoolThreads, ""), [](WorkerPool* p) {
    if (!p->idle()) {
      try {
        tuvel_base::spawn_thread("", [p] { delete p; }).detach();
        return;
      } catch (...) {
        // No thread to hand it to: released here after all.
      }
    }
    delete p;
  });
  return [threads](std::function<void()> job) { threads->submit(std::move(job)); };
}

Remote::Remote(EventLoop event_loop, Client client, Submit pool)
    : event_loop_(std::move(event_loop)), client_(std::move(client)), pool_(std::move(pool)) {}

void Remote::login(GrantType grant) {
  pool_([client = client_, grant = std::move(grant), loop = event_loop_]() mutable {
    login_job(std::move(client), std::move(grant), std::move(loop));
  });
}

void Remote::get_user_info(rpc::RemoteId id) {
  pool_([client = client_, loop = event_loop_, id = std::move(id)]() mutable {
    refresh_token_job(std::move(client), std::move(loop), std::move(id));
  });
}

void login_job(Client client, GrantType grant, EventLoop event_loop) {
  (void)handle_auth_result(client.login(grant), rpc::RemoteId{}, event_loop);
}

void refresh_token_job(Client client, EventLoop event_loop, rpc::RemoteId id) {
  for (int refreshes = 0;; ++refreshes) {
    auto info = client.get_user_info();
    if (info) {
      json::Object params;
      params.emplace_back("id", id.to_json());
      params.emplace_back("data", std::move(*info));
      event_loop.dispatch_event("remote", "response", json::Value(std::move(params)));
      return;
    }
    if (!info.error().is_token_refusal() || refreshes >= kMaxRefreshes) {
      handle_error(event_loop, id, info.error());
      return;
    }
    auto refreshed = handle_auth_result(client.refresh(), id, event_loop);
    if (!refreshed) {
      LOG_ERROR("*** token refresh failed: {}", refreshed.error().debug());
      return;
    }
    LOG_INFO("*** token refreshed: {}", refreshed->debug());
  }
}

std::expected<Auth, ApiError> handle_auth_result(std::expected<Auth, ApiError> result,
                                                 const rpc::RemoteId& id, EventLoop& event_loop) {
  if (result) {
    json::Object params;
    params.emplace_back("auth", result->to_json());
    event_loop.dispatch_event("auth", "login_succeed", json::Value(std::move(params)));
  } else {
    handle_error(event_loop, id, result.error());
  }
  return result;
}

void handle_error(EventLoop& event_loop, const rpc::RemoteId& id, const ApiError& error) {
  auto [code, message] = reported(error);
  json::Object params;
  params.emplace_back("id", id.to_json());
  params.emplace_back("code", code);
  params.emplace_back("message", std::move(message));
  event_loop.dispatch_event("remote", "error", json::Value(std::move(params)));
}

}  // namespace tuvel_core::remote
