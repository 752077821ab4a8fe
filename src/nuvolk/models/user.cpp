#include "nuvolk/models/user.h"

#include "base/json/engine.h"

namespace tuvel_nuvolk::models {
namespace {

constexpr auto kUserReader =
    json::record<User>("struct User", json::field("user_id", &User::user_id, json::id),
                       json::field("urlname", &User::urlname, json::text),
                       json::field("username", &User::username, json::text),
                       json::optional_field("avatar", &User::avatar,
                                            json::reader<&File::from_reply>))
        .with_reply_array_form();

}  // namespace

json::Result<User> User::deserialize(json::Value&& value) {
  return kUserReader.read(std::move(value));
}

}  // namespace tuvel_nuvolk::models
