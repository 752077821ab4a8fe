/*
 * Gathers handles in two bundles, one for the job layer and one for the context's own stores and
 * clients, and copies both into the finished context. Setters return the builder for chaining and
 * may come in any order, except that websocket and ws_client write a common slot, where the later
 * call wins.
 */
#include "library/context/context_builder.h"

namespace tuvel_library {

ContextBuilder::ContextBuilder(bool worker, config::Config config)
    : config_(std::move(config)), client_id_(get_client_id()) {
  job_handles_.worker = worker;
}

ContextBuilder& ContextBuilder::event_bus(event_loop::EventBus bus) {
  handles_.event_bus = std::move(bus);
  return *this;
}

ContextBuilder& ContextBuilder::db(store::Database db) {
  job_handles_.db = std::move(db);
  return *this;
}

ContextBuilder& ContextBuilder::thumb_store(thumbs::ThumbStore store) {
  handles_.thumb_store = std::move(store);
  return *this;
}

ContextBuilder& ContextBuilder::file_hasher(file_hasher::FileHasher hasher) {
  handles_.file_hasher = std::move(hasher);
  return *this;
}

ContextBuilder& ContextBuilder::synchronizer(sync::Synchronizer sync) {
  handles_.sync = std::move(sync);
  return *this;
}

ContextBuilder& ContextBuilder::indexing(search::Indexing indexing) {
  // The index moves to shared storage here, so copying the handles copies a pointer and contexts
  // work on one index.
  handles_.indexing = std::make_shared<search::Indexing>(std::move(indexing));
  return *this;
}

ContextBuilder& ContextBuilder::scheduler(jobs::Scheduler scheduler) {
  job_handles_.scheduler = std::move(scheduler);
  return *this;
}

ContextBuilder& ContextBuilder::auth(Authenticator auth) {
  handles_.auth = std::move(auth);
  return *this;
}

ContextBuilder& ContextBuilder::client(tuvel_nuvolk::client::Client client) {
  handles_.client = std::move(client);
  return *this;
}

ContextBuilder& ContextBuilder::websocket(
    std::shared_ptr<const jobs::hashtree::ServerChannel> websocket) {
  // Fills the sending side only; a connection channel set earlier by ws_client stays in place.
  handles_.websocket = std::move(websocket);
  return *this;
}

ContextBuilder& ContextBuilder::ws_client(std::shared_ptr<const ws::client::Channel> channel) {
  // Must precede the move on the next line: afterwards `channel` is null, and the jobs would find
  // no websocket.
  handles_.websocket = channel;
  handles_.channel = std::move(channel);
  return *this;
}

ContextBuilder& ContextBuilder::file_server_port(std::uint16_t port) {
  handles_.file_server_port = port;
  return *this;
}

ContextBuilder& ContextBuilder::launcher(std::shared_ptr<jobs::WorkerLauncher> launcher) {
  job_handles_.launcher = std::move(launcher);
  return *this;
}

Context ContextBuilder::build() const {
  // Passes copies, so the builder keeps its slots and can build again; each result gets its own
  // change-log mark and syncing flag.
  return Context(job_handles_, config_, client_id_, handles_);
}

}  // namespace tuvel_library
