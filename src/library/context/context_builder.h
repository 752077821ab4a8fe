#pragma once

// Makes the one `Context` of a process: the core's (every store and client, the event bus, the
// file server's port) or a worker process's (no event bus, file-hash store, index or websocket;
// port 0). Every slot starts empty; setting one again replaces the earlier value.
//
//   Context context = ContextBuilder(false, config).db(db).scheduler(scheduler).build();

#include <cstdint>
#include <memory>
#include <optional>

#include "library/context/context.h"
#include "library/jobs/worker_launcher.h"

namespace tuvel_library {

class ContextBuilder {
 public:
  // Reads this machine's client id.
  ContextBuilder(bool worker, config::Config config);

  ContextBuilder& event_bus(event_loop::EventBus bus);
  ContextBuilder& db(store::Database db);
  ContextBuilder& thumb_store(thumbs::ThumbStore store);
  ContextBuilder& file_hasher(file_hasher::FileHasher hasher);
  ContextBuilder& synchronizer(sync::Synchronizer sync);
  ContextBuilder& indexing(search::Indexing indexing);
  ContextBuilder& scheduler(jobs::Scheduler scheduler);
  ContextBuilder& auth(Authenticator auth);
  ContextBuilder& client(tuvel_nuvolk::client::Client client);
  ContextBuilder& websocket(std::shared_ptr<const jobs::hashtree::ServerChannel> websocket);
  // The websocket client: the jobs' channel and the library's connection operations.
  ContextBuilder& ws_client(std::shared_ptr<const ws::client::Channel> channel);
  ContextBuilder& file_server_port(std::uint16_t port);
  // Where long tasks of the core go (the worker child processes); none: they wait.
  ContextBuilder& launcher(std::shared_ptr<jobs::WorkerLauncher> launcher);

  // Fresh bookkeeping: nothing running, task running on, the change-log lock free, not syncing,
  // no long task, no current task.
  Context build() const;

 private:
  config::Config config_;
  ClientId client_id_;
  jobs::JobContext::Handles job_handles_;
  ContextHandles handles_;
};

}  // namespace tuvel_library
