#pragma once

// The sync job's wrappers of the service's replies: each reads the one member it needs and skips
// the rest. (Not the API client's list replies of the same names.)

#include <vector>

#include "base/json/error.h"
#include "base/json/value.h"
#include "library/sync/replies/remote_board.h"
#include "nuvolk/models/collection.h"
#include "nuvolk/models/pin.h"

namespace tuvel_library::jobs::sync {

struct BoardResponse {
  RemoteBoard board;
  static tuvel_base::json::Result<BoardResponse> deserialize(tuvel_base::json::Value&& value);
};

struct PinResponse {
  tuvel_nuvolk::models::Pin pin;
  static tuvel_base::json::Result<PinResponse> deserialize(tuvel_base::json::Value&& value);
};

struct CollectionResponse {
  tuvel_nuvolk::models::Collection collection;
  static tuvel_base::json::Result<CollectionResponse> deserialize(tuvel_base::json::Value&& value);
};

struct CollectionsResponse {
  std::vector<tuvel_nuvolk::models::Collection> collections;
  static tuvel_base::json::Result<CollectionsResponse> deserialize(
      tuvel_base::json::Value&& value);
};

struct BoardsResponse {
  std::vector<RemoteBoard> boards;
  static tuvel_base::json::Result<BoardsResponse> deserialize(tuvel_base::json::Value&& value);
};

struct PinsResponse {
  std::vector<tuvel_nuvolk::models::Pin> pins;
  static tuvel_base::json::Result<PinsResponse> deserialize(tuvel_base::json::Value&& value);
};

}  // namespace tuvel_library::jobs::sync
