/*
 * Turns channel messages into JSON text and back. One table, kMessageReader, serves both
 * directions: decode parses the text and hands the value to deserialize, which reads it through
 * the table, while to_json takes the tag from the same table and lets an add_members overload
 * append the kind's fields. Parse and read failures both leave decode as the library error.
 */
#include "library/protocol/ws_messages.h"

#include "base/json/parse.h"
#include "base/json/write.h"
#include "library/error/json_error.h"

namespace tuvel_library::ws::protocol {
namespace {

using M = Message;

// The kinds stand in the order of the alternatives of Message::value, because to_json looks the
// tag up by variant index. A kind added or moved here needs the same place in the variant.
constexpr auto kMessageReader = json::internally_tagged<M>(
    "type", "Message", json::unit<M::Ping>("ping"), json::unit<M::Pong>("pong"),
    json::unit<M::Close>("close"), json::unit<M::Connected>("connected"),
    json::unit<M::Disconnected>("disconnected"),
    json::kind<M::Login>("login", json::field("user_id", &M::Login::user_id, json::i64),
                         json::field("access_token", &M::Login::access_token, json::text),
                         json::optional_field("refresh_token", &M::Login::refresh_token, json::text),
                         json::field("core_version", &M::Login::core_version, json::text)),
    json::unit<M::Sync>("sync"),
    json::kind<M::SyncAuth>(
        "sync_auth", json::field("auth", &M::SyncAuth::auth, json::nested<tuvel_nuvolk::models::Auth>)),
    json::unit<M::PauseSync>("pause_sync"), json::unit<M::ResumeSync>("resume_sync"),
    json::unit<M::RebuildHashTree>("rebuild_hash_tree"),
    json::kind<M::RepairHashTree>(
        "repair_hash_tree", json::field("leaves", &M::RepairHashTree::leaves, json::text_list)));

// Catches the kinds without fields. A new kind with fields needs its own overload; without one it
// still compiles but writes only its "type".
void add_members(json::Object&, const auto&) {}

void add_members(json::Object& out, const M::Login& login) {
  out.emplace_back("user_id", login.user_id);
  out.emplace_back("access_token", login.access_token);
  out.emplace_back("refresh_token",
                   login.refresh_token ? json::Value(*login.refresh_token) : json::Value());
  out.emplace_back("core_version", login.core_version);
}

void add_members(json::Object& out, const M::SyncAuth& sync_auth) {
  out.emplace_back("auth", sync_auth.auth.to_json());
}

void add_members(json::Object& out, const M::RepairHashTree& repair) {
  json::Array leaves;
  leaves.reserve(repair.leaves.size());
  for (const std::string& leaf : repair.leaves) leaves.emplace_back(leaf);
  out.emplace_back("leaves", std::move(leaves));
}

}  // namespace

json::Value Message::to_json() const {
  json::Object out;
  // A Login, for example, is alternative 5 and so gets "login", the sixth name.
  out.emplace_back("type", kMessageReader.names()[value.index()]);
  std::visit([&](const auto& kind) { add_members(out, kind); }, value);
  return out;
}

std::string Message::encode() const { return json::to_text(to_json(), json::KeyOrder::AsStored); }

json::Result<Message> Message::deserialize(json::Value&& value) {
  return kMessageReader.read(std::move(value));
}

std::expected<Message, error::Error> Message::decode(std::string_view text) {
  auto value = json::parse(text, json::ObjectModel::Document);
  if (!value) return std::unexpected(error::Error(std::move(value.error())));
  auto message = deserialize(std::move(*value));
  if (!message) return std::unexpected(error::Error(std::move(message.error())));
  return std::move(*message);
}

}  // namespace tuvel_library::ws::protocol
