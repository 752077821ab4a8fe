/*
 * Turns the two list replies into typed vectors and prints them for debugging. Each deserialize
 * hands its JSON value to a constant reader, which names the one member to read and the model that
 * each element becomes.
 */
#include "nuvolk/client/list_responses.h"

#include "base/json/engine.h"
#include "base/text/debug_form.h"

namespace tuvel_nuvolk::client {
namespace {

namespace json = tuvel_base::json;

// Being constexpr, the reader is built at compile time, so every call shares it without any
// start-up order to mind.
constexpr auto kBoardsReader = json::record<BoardsResponse>(
    "struct BoardsResponse",
    json::field("boards", &BoardsResponse::boards, json::list_of(json::nested<models::Board>)))
    .with_reply_array_form();

constexpr auto kPinsReader = json::record<PinsResponse>(
    "struct PinsResponse",
    json::field("pins", &PinsResponse::pins, json::list_of(json::nested<models::Pin>)))
    .with_reply_array_form();

}  // namespace

json::Result<BoardsResponse> BoardsResponse::deserialize(json::Value&& value) {
  return kBoardsReader.read(std::move(value));
}

json::Result<PinsResponse> PinsResponse::deserialize(json::Value&& value) {
  return kPinsReader.read(std::move(value));
}

std::string BoardsResponse::debug() const {
  return tuvel_base::DebugForm("BoardsResponse")
      .field("boards", boards)
      .finish();
}

std::string PinsResponse::debug() const {
  return tuvel_base::DebugForm("PinsResponse")
      .field("pins", pins)
      .finish();
}

}  // namespace tuvel_nuvolk::client
