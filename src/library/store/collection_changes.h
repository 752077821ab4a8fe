#pragma once

// The changesets of `Database::update_collection`: each names the collection columns it sets, in
// order.

#include <cstdint>
#include <optional>
#include <string>

#include "library/util/timestamp.h"

namespace tuvel_library::models {

// The user's title edit; `title_pinyin` from util::append_pinyin.
struct UpdateCollectionTitle {
  std::string title;
  std::string title_pinyin;
  Timestamp updated_at;
};

struct UpdateCollectionDescription {
  std::string description;
  Timestamp updated_at;
};

// 1 shown opened, 0 closed; `updated_at` stays.
struct UpdateCollectionState {
  std::int16_t expanded = 0;
};

// The sync engine's update from the service's record; `title_pinyin` stays as it was.
struct UpdateCollection {
  std::string title;
  std::string description;
  std::int32_t seq = 0;
  Timestamp updated_at;
};

// The service id of a collection created locally; with none, nothing can be set and the update
// fails.
struct UpdateCollectionRemoteId {
  std::optional<std::int64_t> remote_id;
};

}  // namespace tuvel_library::models
