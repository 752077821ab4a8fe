#pragma once

// The service's answers to a create call: the object as the service made it, under one member.

#include "base/json/error.h"
#include "base/json/value.h"
#include "nuvolk/models/board.h"
#include "nuvolk/models/collection.h"
#include "nuvolk/models/pin.h"

namespace tuvel_library::jobs::sync {

struct CreatePinResponse {
  tuvel_nuvolk::models::Pin pin;
  static tuvel_base::json::Result<CreatePinResponse> deserialize(tuvel_base::json::Value&& value);
};

struct CreateBoardResponse {
  tuvel_nuvolk::models::Board board;
  static tuvel_base::json::Result<CreateBoardResponse> deserialize(tuvel_base::json::Value&& value);
};

struct CreateCollectionResponse {
  tuvel_nuvolk::models::Collection collection;
  static tuvel_base::json::Result<CreateCollectionResponse> deserialize(
      tuvel_base::json::Value&& value);
};

}  // namespace tuvel_library::jobs::sync
