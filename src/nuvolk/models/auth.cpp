/*
 * Reads the signed-in account from JSON and writes it back. Both ways in end at one field table:
 * from_text parses its text first, then hands the value to deserialize. Going out, to_json writes
 * the keys in the table's order and to_text renders that result, so a stored copy reads back.
 * Those two carry the real tokens; debug masks them.
 */
#include "nuvolk/models/auth.h"

#include "base/json/engine.h"

#include "base/json/ids.h"
#include "base/json/parse.h"
#include "base/json/write.h"
#include "base/text/debug_form.h"

namespace tuvel_nuvolk::models {
namespace {

// The order of the entries is also the position of the values in the array form, so moving one
// changes what an array means.
constexpr auto kAuthReader =
    json::record<Auth>(
        "struct Auth", json::field("access_token", &Auth::access_token, json::text),
        json::defaulted_field("refresh_token", &Auth::refresh_token, json::nullable(json::text)),
        json::field("user_id", &Auth::user_id, json::id),
        json::field("urlname", &Auth::urlname, json::text),
        json::field("username", &Auth::username, json::text),
        json::defaulted_field("email", &Auth::email, json::nullable(json::text)),
        json::optional_field("avatar", &Auth::avatar, json::nested<File>))
        .with_array_form();

// An empty optional becomes a null value, which the nullable readers above accept again.
json::Value opt_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

json::Result<Auth> Auth::deserialize(json::Value&& value) {
  return kAuthReader.read(std::move(value));
}

json::Result<Auth> Auth::from_text(std::string_view text) {
  auto value = json::parse(text, json::ObjectModel::Document);
  // A parse error goes back in the same Result as a field error, so callers handle bad text and
  // bad fields alike.
  if (!value) return std::unexpected(std::move(value.error()));
  return deserialize(std::move(*value));
}

json::Value Auth::to_json() const {
  json::Object out;
  out.emplace_back("access_token", access_token);
  out.emplace_back("refresh_token", opt_text(refresh_token));
  // Id 42 goes out as "42"; the id reader takes numbers and decimal strings alike.
  out.emplace_back("user_id", json::i64_as_str(user_id));
  out.emplace_back("urlname", urlname);
  out.emplace_back("username", username);
  out.emplace_back("email", opt_text(email));
  out.emplace_back("avatar", avatar ? avatar->to_json() : json::Value());
  return json::Value(std::move(out));
}

std::string Auth::debug() const {
  // The tokens are secrets: only whether a refresh token is held shows.
  const std::optional<std::string> masked_refresh =
      refresh_token ? std::optional<std::string>("[masked]") : std::nullopt;
  return tuvel_base::DebugForm("Auth")
      .field("access_token", "[masked]")
      .field("refresh_token", masked_refresh)
      .field("user_id", user_id)
      .field("urlname", urlname)
      .field("username", username)
      .field("email", email)
      .field("avatar", avatar)
      .finish();
}

std::string Auth::to_text() const { return json::to_text(to_json(), json::KeyOrder::AsStored); }

}  // namespace tuvel_nuvolk::models
