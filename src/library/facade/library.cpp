// Building the library, its start-up work and its shutdown.

#include "library/library.h"

#include <future>

#include <fmt/format.h>

#include "base/log.h"
#include "base/panic.h"
#include "base/text/utf8.h"
#include "library/account/api_client.h"
#include "library/config/data_dir.h"
#include "library/context/context_builder.h"
#include "library/event_loop/event_bus.h"
#include "library/jobs/scheduler.h"
#include "library/jobs/task_runner.h"
#include "library/media/file_server/file_server.h"
#include "library/worker_process/launcher.h"
#include "nuvolk/http_client/switches.h"
#include "nuvolk/proxy/rpc_proxy_resolver.h"
#include "nuvolk/proxy/selection.h"
#include "rpc/peer.h"

namespace tuvel_library {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::library";

template <class T>
T or_fatal(Result<T> r, std::string_view what) {
  if (!r) tuvel_base::panic(fmt::format("{}: {}", what, r.error().text()));
  return std::move(*r);
}

// The stores are opened by text paths.
std::string text_path(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!tuvel_base::is_valid_utf8(text)) {
    tuvel_base::panic(fmt::format("The path {} is not valid UTF-8", error::debug_quoted(text)));
  }
  return text;
}

}  // namespace

Library Library::create(std::unique_ptr<tuvel_rpc::Peer> peer, Preferences preferences) {
  // 1. The root of every library file.
  std::filesystem::path data_dir = preferences.path();
  // 2-3. The transport's own DNS resolution, and the front end's proxy answers unless system
  // proxies are ignored.
  tuvel_nuvolk::http_client::set_use_custom_dns(preferences.use_custom_dns());
  if (!preferences.ignore_system_proxy()) {
    tuvel_nuvolk::proxy::set_proxy_resolver(
        std::make_unique<tuvel_nuvolk::proxy::RpcProxyResolver>(peer->box_clone()));
  }
  // 4. Where the stores live, and whether the first import has finished.
  const std::string main_db = text_path(config::main_db_path(data_dir));
  const std::string thumb_db = text_path(config::thumb_db_path(data_dir));
  const std::string sync_db = text_path(config::sync_db_path(data_dir));
  const std::string hash_db = text_path(config::hash_db_path(data_dir));
  const bool imported = config::is_imported(data_dir);
  // The stores of files of their own are opened side by side: at the first start each is created
  // and waits for the disk, and one after another those waits add up. The index (step 12) makes
  // its own folder; the thumbnail and hash stores start once the main database has made theirs,
  // the hash tree (step 13) once the main database is there. Each result, or failure, is taken at
  // its own step, in the order below.
  const std::filesystem::path index_dir = config::index_path(data_dir);
  auto index_opened =
      std::async(std::launch::async, [&] { return search::Indexing::open(index_dir); });
  // 5-6. The main database and the thumbnail store.
  store::Database db =
      or_fatal(store::Database::open(main_db, imported), "Failed to open library database");
  auto thumbs_opened =
      std::async(std::launch::async, [&] { return thumbs::ThumbStore::open(thumb_db); });
  auto hasher_opened =
      std::async(std::launch::async, [&] { return file_hasher::FileHasher::open(hash_db); });
  // "Error open hashtree database" when it cannot be opened.
  auto synchronizer_opened =
      std::async(std::launch::async, [&] { return sync::Synchronizer(sync_db, db); });
  thumbs::ThumbStore thumb_store = or_fatal(thumbs_opened.get(), "Failed to open thumbs database");
  // 7. The file-hash store.
  file_hasher::FileHasher file_hasher =
      or_fatal(hasher_opened.get(), "Failed to open hash database");
  // 8. The configuration.
  config::Config config(db, std::move(preferences));
  // 9. The event bus and its thread.
  event_loop::EventBus event_bus(peer->box_clone());
  // 10. The local file server; the front end builds its image addresses with the port.
  const std::uint16_t file_server_port =
      file_server::start(event_bus, config, db, thumb_store).port;
  LOG_INFO("File Server Listening on port: {}", file_server_port);
  // 11. The task queue.
  jobs::Scheduler scheduler(db);
  // 12. The full-text index.
  search::Indexing indexing = or_fatal(index_opened.get(), "Failed to open searching index");
  // 13. The hash tree.
  sync::Synchronizer synchronizer = synchronizer_opened.get();
  // 14.
  LOG_INFO("Remote host: {}, {}", config.hosts().web_host, config.hosts().web_secure);
  // 15. The signed-in account.
  Authenticator auth(db);
  // 16. The API client, with the stored account's tokens. A pair a refresh obtains reaches the
  // core as the account it brings ("sync_auth"), which shows it to the front end.
  tuvel_nuvolk::client::Client client =
      make_api_client(config.hosts(), auth, std::nullopt,
                      [bus = event_bus](const tuvel_nuvolk::models::Auth& account) {
                        bus.publish(event_loop::Event{event_loop::Event::SyncAuth{account}});
                      });
  // 17. The websocket client, unconnected.
  auto websocket =
      std::make_shared<ws::client::Client>(config.hosts().sync_host, config.hosts().sync_secure,
                                           peer->box_clone(), credential_source(auth, client));
  // 18-19. The client id (read by the builder) and the context.
  Context context = ContextBuilder(false, config)
                        .event_bus(std::move(event_bus))
                        .db(db)
                        .thumb_store(std::move(thumb_store))
                        .file_hasher(std::move(file_hasher))
                        .synchronizer(std::move(synchronizer))
                        .indexing(std::move(indexing))
                        .scheduler(std::move(scheduler))
                        .auth(std::move(auth))
                        .client(std::move(client))
                        .ws_client(websocket)
                        .file_server_port(file_server_port)
                        .launcher(std::make_shared<worker_process::Launcher>())
                        .build();
  // 20. From here on jobs may run.
  auto runner = std::make_unique<jobs::TaskRunner>(context);
  // 21. With an account stored, the websocket connects.
  if (context.auth().get_credential()) (void)websocket->connect();
  // 22. `peer` is released here.
  return Library(std::move(data_dir), std::move(context), std::move(runner));
}

std::unexpected<error::Error> Library::missing(std::string_view handle) {
  LOG_ERROR("{}", handle);
  return std::unexpected(error::Error::unknown(std::string(handle)));
}

Library::Library(std::filesystem::path data_dir, Context context,
                 std::unique_ptr<jobs::TaskRunner> runner)
    : data_dir_(std::move(data_dir)),
      runner_(std::move(runner)),
      context_(std::move(context)),
      file_server_port_(context_.file_server_port()) {}

Library::Library(Library&&) noexcept = default;
Library& Library::operator=(Library&&) noexcept = default;
Library::~Library() {
  // The channel's threads end before the process does: at exit OpenSSL and the log are torn
  // down under any thread still writing. A poller under way finishes on its own.
  if (heartbeat_) heartbeat_->stop();
  if (const ws::client::Channel* channel = context_.ws_channel()) {
    channel->stop(std::chrono::seconds(2));
  }
}

void Library::init() {
  const jobs::Scheduler& scheduler = context_.scheduler();
  const jobs::Run run = jobs::Job{jobs::job::Init{}}.run();
  // The first sign-in stores an init task; it is not needed once this one is queued.
  if (auto task = scheduler.new_task(run)) {
    if (auto stored = scheduler.db().get_task_by_key(task->key); stored && *stored) {
      (void)scheduler.db().delete_task((*stored)->id);
    }
  }
  (void)scheduler.schedule_transient(run);
}

Result<void> Library::shutdown() {
  LOG_INFO("Shutting down ...");
  // The client may have refreshed the pair since the sign-in; a failure to store it is dropped.
  if (auto token = context_.client().get_token()) (void)context_.auth().update_token(*token);
  if (auto r = context_.indexing().commit(); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace tuvel_library
