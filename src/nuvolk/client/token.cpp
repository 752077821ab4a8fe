/*
 * Reads the token endpoint's reply into a Token through one constant reader that names both texts;
 * deserialize gives up its JSON value to that reader.
 */
#include "nuvolk/client/token.h"

#include "base/json/engine.h"

namespace tuvel_nuvolk::client {
namespace {

namespace json = tuvel_base::json;

constexpr auto kTokenReader =
    json::record<Token>("struct Token", json::field("access_token", &Token::access_token, json::text),
                        json::field("refresh_token", &Token::refresh_token, json::text))
        .with_reply_array_form();

}  // namespace

json::Result<Token> Token::deserialize(json::Value&& value) {
  return kTokenReader.read(std::move(value));
}

}  // namespace tuvel_nuvolk::client
