/*
 * Keeps each handle in a field of its own until build, which constructs a context from the job
 * layer's handles, the configuration and the client id, then fills in the remaining slots one by
 * one. Setters overwrite their field and return the builder, so calls chain in any order.
 */
#include "library/context_builder.h"

namespace tuvel_library {

// The client id is obtained once here, so contexts from the same builder carry the same id.
ContextBuilder::ContextBuilder(bool worker, config::Config config)
    : worker_(worker), config_(std::move(config)), client_id_(get_client_id()) {}

ContextBuilder& ContextBuilder::event_bus(event_loop::EventBus bus) {
  event_bus_ = std::move(bus);
  return *this;
}

ContextBuilder& ContextBuilder::db(store::Database db) {
  db_ = std::move(db);
  return *this;
}

ContextBuilder& ContextBuilder::thumb_store(thumbs::ThumbStore store) {
  thumb_store_ = std::move(store);
  return *this;
}

ContextBuilder& ContextBuilder::file_hasher(std::shared_ptr<file_hash::FileHasher> hasher) {
  // Only the pointer moves in; build later copies it, so the builder and its contexts share one
  // hasher.
  file_hasher_ = std::move(hasher);
  return *this;
}

ContextBuilder& ContextBuilder::synchronizer(std::shared_ptr<sync::Synchronizer> sync) {
  sync_ = std::move(sync);
  return *this;
}

ContextBuilder& ContextBuilder::indexing(std::shared_ptr<search::Indexing> indexing) {
  indexing_ = std::move(indexing);
  return *this;
}

ContextBuilder& ContextBuilder::scheduler(jobs::Scheduler scheduler) {
  scheduler_ = std::move(scheduler);
  return *this;
}

ContextBuilder& ContextBuilder::auth(Authenticator auth) {
  auth_ = std::move(auth);
  return *this;
}

ContextBuilder& ContextBuilder::client(std::shared_ptr<tuvel_nuvolk::client::Client> client) {
  client_ = std::move(client);
  return *this;
}

ContextBuilder& ContextBuilder::websocket(std::shared_ptr<ws::client::Client> websocket) {
  websocket_ = std::move(websocket);
  return *this;
}

ContextBuilder& ContextBuilder::file_server_port(std::uint16_t port) {
  file_server_port_ = port;
  return *this;
}

ContextBuilder& ContextBuilder::launcher(std::shared_ptr<jobs::WorkerLauncher> launcher) {
  launcher_ = std::move(launcher);
  return *this;
}

Context ContextBuilder::build() const {
  // The braces fill the handles by position: database, scheduler, launcher, worker flag.
  // Reordering those members requires the same change here.
  Context context(jobs::JobContext::Handles{db_, scheduler_, launcher_, worker_}, config_,
                  client_id_);
  // From here on slots are copied by hand. A new slot needs a line here besides its setter, or the
  // built context silently keeps its default.
  context.event_bus_ = event_bus_;
  context.thumb_store_ = thumb_store_;
  context.file_hasher_ = file_hasher_;
  context.sync_ = sync_;
  context.indexing_ = indexing_;
  context.auth_ = auth_;
  context.client_ = client_;
  context.websocket_ = websocket_;
  context.file_server_port_ = file_server_port_;
  return context;
}

}  // namespace tuvel_library
