#pragma once

// The typed forms of the two list replies of the service.

#include <string>
#include <vector>

#include "base/json/error.h"
#include "nuvolk/models/board.h"
#include "nuvolk/models/pin.h"

namespace tuvel_nuvolk::client {

struct BoardsResponse {
  std::vector<models::Board> boards;
  static tuvel_base::json::Result<BoardsResponse> deserialize(tuvel_base::json::Value&& value);
  // "BoardsResponse { boards: [Board { … }] }".
  std::string debug() const;
};

struct PinsResponse {
  std::vector<models::Pin> pins;
  static tuvel_base::json::Result<PinsResponse> deserialize(tuvel_base::json::Value&& value);
  // "PinsResponse { pins: [Pin { … }] }".
  std::string debug() const;
};

}  // namespace tuvel_nuvolk::client
