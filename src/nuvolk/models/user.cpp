/*
 * Reads the user record found in pins and boards through one field table, and prints it for
 * debugging.
 */
#include "nuvolk/models/user.h"

#include "base/json/engine.h"
#include "base/text/debug_form.h"

namespace tuvel_nuvolk::models {
namespace {

// The avatar may be missing; when present it is read with from_reply, not File::deserialize, to
// get the reply form's array errors. The entry order is also the array order.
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

std::string User::debug() const {
  return tuvel_base::DebugForm("User")
      .field("user_id", user_id)
      .field("urlname", urlname)
      .field("username", username)
      .field("avatar", avatar)
      .finish();
}

}  // namespace tuvel_nuvolk::models
