#pragma once

// The core's sign-in and user-information calls, kept off the main thread: each runs as a job on
// the core's pool of five threads and reports its outcome into the core's own incoming queue
// ("auth" "login_succeed", "remote" "error", "remote" "response"), which the main loop handles
// like a front-end message. Nothing here writes the state tree or the stored account.

#include <cstddef>
#include <expected>
#include <functional>

#include "core/rpc/remote_id.h"
#include "library/event_loop/event_loop.h"
#include "nuvolk/client/client.h"

namespace tuvel_core::remote {

using tuvel_library::event_loop::EventLoop;
using tuvel_nuvolk::client::ApiError;
using tuvel_nuvolk::client::Client;
using tuvel_nuvolk::models::Auth;
using tuvel_nuvolk::models::GrantType;

// Hands a job to the pool: first in, first out, on whichever thread is free.
using Submit = std::function<void(std::function<void()>)>;

// A pool of `Remote::kPoolThreads` unnamed threads that serves the returned submit function alone;
// it ends when the last copy of the function is gone. That release returns at once: jobs still
// waiting are dropped, running ones finish on their own.
Submit pool();

class Remote {
 public:
  // The pool's size, its threads unnamed.
  static constexpr std::size_t kPoolThreads = 5;

  Remote(EventLoop event_loop, Client client, Submit pool);

  // Queues the sign-in with `grant`; returns at once.
  void login(GrantType grant);
  // Queues the user-information request for `id`; returns at once.
  void get_user_info(rpc::RemoteId id);

 private:
  EventLoop event_loop_;
  Client client_;
  Submit pool_;
};

// Sign-in, reported to the core addressee with the token 0.
void login_job(Client client, GrantType grant, EventLoop event_loop);
// "/users/me" for `id`; a refusal for the token refreshes the pair (four times at most) and asks
// again, each refresh reported as a sign-in.
void refresh_token_job(Client client, EventLoop event_loop, rpc::RemoteId id);

// "auth" "login_succeed" {auth} on success, the error for `id` otherwise; the result unchanged.
std::expected<Auth, ApiError> handle_auth_result(std::expected<Auth, ApiError> result,
                                                 const rpc::RemoteId& id, EventLoop& event_loop);
// "remote" "error" {id, code, message}.
void handle_error(EventLoop& event_loop, const rpc::RemoteId& id, const ApiError& error);

}  // namespace tuvel_core::remote
