/*
 * Reads the signed-in user's reply through one constant reader, which passes the avatar on to the
 * file model's own from_reply.
 */
#include "nuvolk/client/user_info_response.h"

#include "base/json/engine.h"

namespace tuvel_nuvolk::client {
namespace {

namespace json = tuvel_base::json;
using R = UserInfoResponse;

// Only email and avatar are optional: a reply object without them is still read and leaves those
// members empty.
constexpr auto kUserInfoReader =
    json::record<R>("struct UserInfoResponse", json::field("user_id", &R::user_id, json::i64),
                    json::field("urlname", &R::urlname, json::text),
                    json::field("username", &R::username, json::text),
                    json::optional_field("email", &R::email, json::text),
                    json::optional_field("avatar", &R::avatar,
                                         json::reader<&models::File::from_reply>))
        .with_reply_array_form();

}  // namespace

json::Result<R> R::deserialize(json::Value&& value) {
  return kUserInfoReader.read(std::move(value));
}

}  // namespace tuvel_nuvolk::client
