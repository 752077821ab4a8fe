#include "library/sync/jobs/sync_server.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <variant>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "base/text/debug_quoted.h"
#include "library/error/api_error.h"
#include "library/error/http_error.h"
#include "library/error/json_error.h"
#include "nuvolk/client/service_clock.h"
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

// One reply of the sync server: its HTTP status, and its body read as JSON (or why it cannot
// be had).
struct SyncReply {
  std::uint16_t status = 0;
  std::expected<json::Value, tuvel_nuvolk::http_client::Error> value;
};

SyncReply fetch_reply(const tuvel_nuvolk::http_client::Transport& transport, const std::string& url,
                      const std::string& access_token) {
  namespace http_client = tuvel_nuvolk::http_client;
  auto request = tuvel_nuvolk::http::Request::make("GET", url);
  if (!request) return SyncReply{0, std::unexpected(http_client::Error::http(request.error()))};
  request->headers.append("authorization", "Bearer " + access_token);
  const auto sent = std::chrono::system_clock::now();
  auto response = http_client::execute(transport, std::move(*request));
  if (!response) return SyncReply{0, std::unexpected(std::move(response.error()))};
  // The server stamps its leaves with the clock its Date header shows.
  tuvel_nuvolk::client::ServiceClock::shared().observe(response->headers.get("date"), sent,
                                                       std::chrono::system_clock::now());
  auto value = json::parse(response->body);
  if (!value) {
    return SyncReply{response->status,
                     std::unexpected(http_client::Error::json(value.error().message()))};
  }
  return SyncReply{response->status, std::move(*value)};
}

// The refusal of the token the request carried, in any of the forms the service gives it: the
// API's {"err": 403, "msg": "Token …"}, the sync server's own {"error": "Token …"}, or HTTP's
// 401 without an "err" of the service's. The API client's rule answers each with one refresh
// and one repeat.
std::optional<tuvel_nuvolk::client::ApiError> token_refusal(const SyncReply& reply) {
  using tuvel_nuvolk::client::ApiError;
  const json::Object* object = reply.value ? reply.value->if_object() : nullptr;
  const json::Value* err = object ? object->find("err") : nullptr;
  const json::Value* msg = object ? object->find("msg") : nullptr;
  const json::Value* error = object ? object->find("error") : nullptr;
  const std::string* error_text = error ? error->if_string() : nullptr;
  if (reply.status == 401 && err == nullptr) {
    return ApiError::token_refused(401, error_text ? *error_text : std::string("Unauthorized"));
  }
  if (error_text != nullptr) {
    auto refusal = ApiError::api(403, *error_text);
    if (refusal.is_token_refusal()) return refusal;
  }
  if (err == nullptr || msg == nullptr || msg->if_string() == nullptr) return std::nullopt;
  const std::uint64_t* code = err->if_unsigned();
  if (code == nullptr || *code != 403) return std::nullopt;
  auto refusal = ApiError::api(403, *msg->if_string());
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
  // The sync server refuses an expired token as the API does (or in its own words): the pair is
  // refreshed and the request sent again once, as the API client does for its own calls.
  // Otherwise a token that expires between two runs would stop every sync until some other
  // call happened to refresh it.
  std::optional<SyncReply> reply;
  auto passed =
      client_.with_refresh([&]() -> std::expected<std::monostate, tuvel_nuvolk::client::ApiError> {
        const auto token = client_.get_token();
        reply = fetch_reply(client_.inner().transport(), url, token ? token->access_token : "");
        if (auto refusal = token_refusal(*reply)) return std::unexpected(std::move(*refusal));
        return std::monostate{};
      });
  // The refresh itself failed: the reply refused is not what went wrong.
  if (!passed && passed.error() != token_refusal(*reply)) {
    return std::unexpected(error::Error(std::move(passed.error())));
  }
  if (!reply->value) return std::unexpected(error::Error(std::move(reply->value.error())));
  json::Value value = std::move(*reply->value);
  if (const json::Object* object = value.if_object()) {
    if (const json::Value* refusal = object->find("error")) {
      return std::unexpected(error::Error::sync(json_debug(*refusal)));
    }
  }
  if (!passed) return std::unexpected(error::Error(std::move(passed.error())));
  return value;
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
