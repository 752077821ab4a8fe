#include "library/sync/jobs/sync_server.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/json/write.h"
#include "base/text/debug_quoted.h"
#include "library/error/api_error.h"
#include "library/error/http_error.h"
#include "library/error/json_error.h"
#include "nuvolk/client/with_refresh.h"
#include "nuvolk/http_client/transport.h"

namespace tuvel_library::jobs::sync {
namespace {

namespace json = tuvel_base::json;

void append_debug(std::string& out, const json::Value& value) {
  if (value.is_null()) {
    out += "Null";
  } else if (const bool* b = value.if_bool()) {
    out += *b ? "Bool(true)" : "Bool(false)";
  } else if (const std::string* s = value.if_string()) {
    out += "String(" + tuvel_base::debug_quoted(*s) + ")";
  } else if (const json::Array* a = value.if_array()) {
    out += "Array([";
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i) out += ", ";
      append_debug(out, (*a)[i]);
    }
    out += "])";
  } else if (const json::Object* o = value.if_object()) {
    out += "Object({";
    bool first = true;
    for (const json::Member& m : *o) {
      if (!first) out += ", ";
      first = false;
      out += tuvel_base::debug_quoted(m.key) + ": ";
      append_debug(out, m.value);
    }
    out += "})";
  } else {
    out += "Number(";
    json::append_text(out, value);
    out += ")";
  }
}

// The service's refusal of the token ({"err": 403, "msg": "Token …"}), which the API client's
// rule answers with a refresh.
std::optional<tuvel_nuvolk::client::ApiError> token_refusal(const json::Value& value) {
  const json::Object* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  const json::Value* err = object->find("err");
  const json::Value* msg = object->find("msg");
  if (err == nullptr || msg == nullptr || msg->if_string() == nullptr) return std::nullopt;
  const std::uint64_t* code = err->if_unsigned();
  if (code == nullptr || *code != 403) return std::nullopt;
  auto refusal = tuvel_nuvolk::client::ApiError::api(403, *msg->if_string());
  if (!refusal.is_token_refusal()) return std::nullopt;
  return refusal;
}

}  // namespace

std::string json_debug(const json::Value& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

std::string sync_url(const config::Hosts& hosts) {
  const char* set = std::getenv("TUVEL_SYNC_HOST");
  const std::string host = set != nullptr ? std::string(set) : hosts.sync_host;
  return fmt::format("{}://{}/hashtree", hosts.sync_secure ? "https" : "http", host);
}

std::expected<json::Value, error::Error> SyncServer::get(const std::string& url) const {
  if (const auto token = client_.get_token(); !token || token->access_token.empty()) {
    return std::unexpected(error::Error::sync("No access token"));
  }
  // The service's refusal of an expired token comes from the sync server too: the pair is
  // refreshed and the request sent again once, as the API client does for its own calls.
  // Otherwise a token that expires between two runs would stop every sync until some other
  // call happened to refresh it.
  std::optional<tuvel_nuvolk::http_client::Error> failed;
  auto fetched =
      client_.with_refresh([&]() -> std::expected<json::Value, tuvel_nuvolk::client::ApiError> {
        const auto token = client_.get_token();
        auto value = tuvel_nuvolk::http_client::get_json(client_.inner().transport(), url,
                                                         token ? token->access_token : "");
        if (!value) {
          failed = std::move(value.error());
          return json::Value();
        }
        failed.reset();
        if (auto refusal = token_refusal(*value)) return std::unexpected(std::move(*refusal));
        return std::move(*value);
      });
  if (failed) return std::unexpected(error::Error(std::move(*failed)));
  if (!fetched) return std::unexpected(error::Error(std::move(fetched.error())));
  std::optional<json::Value> value = std::move(*fetched);
  if (const json::Object* object = value->if_object()) {
    if (const json::Value* refusal = object->find("error")) {
      return std::unexpected(error::Error::sync(json_debug(*refusal)));
    }
  }
  return std::move(*value);
}

std::expected<SyncServer::Buckets, error::Error> SyncServer::get_buckets(
    std::uint32_t level, std::span<const std::uint32_t> buckets) const {
  std::string url =
      fmt::format("{}/buckets?user_id={}&level={}", sync_url(hosts_), user_id_, level);
  for (std::uint32_t b : buckets) url += fmt::format("&buckets={}", b);
  auto value = get(url);
  if (!value) return std::unexpected(std::move(value.error()));
  auto reply = BucketsResponse::deserialize(std::move(*value));
  if (!reply) return std::unexpected(error::Error(std::move(reply.error())));
  Buckets out;
  for (std::uint32_t b : buckets) {
    auto it = reply->buckets.find(b);
    out[b] = it == reply->buckets.end() ? std::vector<std::string>{} : it->second;
  }
  return out;
}

std::expected<SegmentResponse, error::Error> SyncServer::get_segment(std::uint32_t segment) const {
  auto value =
      get(fmt::format("{}/segment?user_id={}&segment={}", sync_url(hosts_), user_id_, segment));
  if (!value) return std::unexpected(std::move(value.error()));
  auto reply = SegmentResponse::deserialize(std::move(*value));
  if (!reply) return std::unexpected(error::Error(std::move(reply.error())));
  return std::move(*reply);
}

}  // namespace tuvel_library::jobs::sync
