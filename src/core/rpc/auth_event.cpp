/*
 * Turns the members of an "auth" notification into an AuthEvent. A constant descriptor table pairs
 * wire method names with the structs of the variant, and deserialize hands the members to it,
 * passing its result or error straight back.
 */
#include "core/rpc/auth_event.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

// "login_succeed" and "sync_auth" carry the same Auth record under "auth" but fill different
// structs, so whoever handles the event can tell them apart.
constexpr auto kAuthEventGroup = json::method_group<AuthEvent>(
    "AuthEvent",
    json::kind<AuthEvent::Login>("login", json::field("grant", &AuthEvent::Login::grant,
                                                      json::nested<tuvel_nuvolk::models::GrantType>)),
    json::kind<AuthEvent::LoginSucceed>(
        "login_succeed",
        json::field("auth", &AuthEvent::LoginSucceed::auth, json::nested<tuvel_nuvolk::models::Auth>)),
    json::unit<AuthEvent::Logout>("logout"),
    json::kind<AuthEvent::SyncAuth>("sync_auth", json::field("auth", &AuthEvent::SyncAuth::auth,
                                                             json::nested<tuvel_nuvolk::models::Auth>)),
    json::unit<AuthEvent::Refresh>("refresh"));

}  // namespace

json::Result<AuthEvent> AuthEvent::deserialize(json::Object&& members) {
  return kAuthEventGroup.read(std::move(members));
}

}  // namespace tuvel_core::rpc
