#pragma once

// The sync server's two questions: the node hashes of some buckets of one tree level, and the
// leaves of one segment. Both are GETs under "{scheme}://{sync host}/hashtree" with the account's
// user id and the API client's current access token (a refresh during a run replaces the token
// the next request sends), through the API client's transport.
//
//   SyncServer server(hosts, client, user_id);
//   auto root = server.get_buckets(0, {0});

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "library/config/hosts.h"
#include "library/error/error.h"
#include "library/sync/replies/sync_server.h"
#include "nuvolk/client/client.h"

namespace tuvel_library::jobs::sync {

// "https://{host}/hashtree" ("http" when the host list's sync_secure is off); TUVEL_SYNC_HOST,
// read at every call, replaces the host (an empty value gives an empty host).
std::string sync_url(const config::Hosts& hosts);

// The debug form of a JSON value: Null, Bool(true), Number(5), String("a"), Array([...]),
// Object({"k": ...}); the text of a refusal's "error" member.
std::string json_debug(const tuvel_base::json::Value& value);

class SyncServer {
 public:
  using Buckets = std::map<std::uint32_t, std::vector<std::string>>;

  SyncServer(config::Hosts hosts, tuvel_nuvolk::client::Client client, std::int64_t user_id)
      : hosts_(std::move(hosts)), client_(std::move(client)), user_id_(user_id) {}

  // One entry for every distinct bucket asked for (an empty list where the reply has none); the
  // reply's level and the buckets not asked for are ignored.
  std::expected<Buckets, error::Error> get_buckets(std::uint32_t level,
                                                   std::span<const std::uint32_t> buckets) const;
  std::expected<SegmentResponse, error::Error> get_segment(std::uint32_t segment) const;

 private:
  // The reply as JSON: a transport failure is Http, an "error" member Sync. Without an access
  // token nothing is sent (Sync "No access token").
  std::expected<tuvel_base::json::Value, error::Error> get(const std::string& url) const;

  config::Hosts hosts_;
  tuvel_nuvolk::client::Client client_;
  std::int64_t user_id_;
};

}  // namespace tuvel_library::jobs::sync
