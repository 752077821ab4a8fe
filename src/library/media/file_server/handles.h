#pragma once

// What every connection's handler gets a copy of: the event bus (master download progress), the
// configuration (masters folder, hosts), the library database and the thumbnail store. Copies
// share the underlying bus, preferences, connection and store.

#include "library/config/config.h"
#include "library/event_loop/event_bus.h"
#include "library/media/thumbs/thumb_store.h"
#include "library/store/database.h"

namespace tuvel_library::file_server {

struct Handles {
  event_loop::EventBus bus;
  config::Config config;
  store::Database db;
  thumbs::ThumbStore thumbs;
};

}  // namespace tuvel_library::file_server
