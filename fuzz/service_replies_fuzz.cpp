// The service's records and replies on arbitrary JSON text: the records (user, pin, board,
// collection, file, the account), the API client's list, user and token replies, and the sync
// job's replies (boards, pins, collections, deleted pins, the hash tree's buckets and segments).
// The first byte picks the reader (its top bit a choice within it); the rest is the reply body,
// read as the client reads one. No input may crash; a file and an account read back equal from
// their own written forms, and the hash tree's texts that decode give one byte for each two digits
// (a leaf id ten).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "library/sync/replies/deleted_pin.h"
#include "library/sync/replies/responses.h"
#include "library/sync/replies/sync_server.h"
#include "nuvolk/client/list_responses.h"
#include "nuvolk/client/token.h"
#include "nuvolk/client/user_info_response.h"
#include "nuvolk/models/auth.h"
#include "nuvolk/models/board.h"
#include "nuvolk/models/collection.h"
#include "nuvolk/models/file.h"
#include "nuvolk/models/pin.h"
#include "nuvolk/models/user.h"

namespace json = tuvel_base::json;
namespace models = tuvel_nuvolk::models;
namespace client = tuvel_nuvolk::client;
namespace replies = tuvel_library::jobs::sync;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
auto read_as(const json::Value& value) {
  return T::deserialize(json::Value(value));
}

template <class T>
void debug(const json::Value& value) {
  if (auto read_back = read_as<T>(value)) (void)read_back->debug();
}

void file(const json::Value& value, bool from_reply) {
  auto file =
      from_reply ? models::File::from_reply(json::Value(value)) : read_as<models::File>(value);
  if (!file) return;
  (void)file->debug();
  auto back = models::File::deserialize(file->to_json());
  check(back.has_value() && *back == *file);
}

void auth(const models::Auth& auth) {
  (void)auth.debug();
  auto from_text = models::Auth::from_text(auth.to_text());
  check(from_text.has_value() && *from_text == auth);
  auto from_value = models::Auth::deserialize(auth.to_json());
  check(from_value.has_value() && *from_value == auth);
}

void sync_server(const json::Value& value, bool segment) {
  if (!segment) {
    auto reply = read_as<replies::BucketsResponse>(value);
    if (!reply) return;
    for (const auto& [bucket, hashes] : reply->buckets) {
      auto bytes = replies::decode_hashes(hashes);
      if (!bytes) continue;
      check(bytes->size() == hashes.size());
      for (std::size_t i = 0; i < hashes.size(); ++i)
        check(2 * (*bytes)[i].size() == hashes[i].size());
    }
    return;
  }
  auto reply = read_as<replies::SegmentResponse>(value);
  if (!reply) return;
  auto leaves = replies::decode_leaves(*reply);
  if (!leaves) return;
  check(leaves->size() == reply->nodes.size());
  for (std::size_t i = 0; i < leaves->size(); ++i) {
    const auto& leaf = (*leaves)[i];
    check(leaf.id.size() == 10 && 2 * leaf.hash.size() == reply->nodes[i].hash.size());
    (void)leaf.debug();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int pick = (data[0] & 0x7f) % 21;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (pick == 20) {
    // The account as it is stored: document order, a repeated key an error.
    if (auto stored = models::Auth::from_text(text)) auth(*stored);
    return 0;
  }
  const auto value = json::parse(text);
  if (!value) return 0;
  switch (pick) {
    case 0:
      debug<models::User>(*value);
      break;
    case 1:
      debug<models::Pin>(*value);
      break;
    case 2:
      debug<models::Board>(*value);
      break;
    case 3:
      debug<models::Collection>(*value);
      break;
    case 4:
      file(*value, false);
      break;
    case 5:
      file(*value, true);
      break;
    case 6:
      if (auto read_back = read_as<models::Auth>(*value)) auth(*read_back);
      break;
    case 7:
      debug<client::BoardsResponse>(*value);
      break;
    case 8:
      debug<client::PinsResponse>(*value);
      break;
    case 9:
      (void)read_as<client::UserInfoResponse>(*value);
      break;
    case 10:
      (void)read_as<client::Token>(*value);
      break;
    case 11:
      (void)read_as<replies::DeletedPinResponse>(*value);
      break;
    case 12:
      (void)read_as<replies::RemoteBoard>(*value);
      break;
    case 13:
      (void)read_as<replies::BoardResponse>(*value);
      break;
    case 14:
      (void)read_as<replies::PinResponse>(*value);
      break;
    case 15:
      (void)read_as<replies::CollectionResponse>(*value);
      break;
    case 16:
      (void)read_as<replies::CollectionsResponse>(*value);
      break;
    case 17:
      (void)read_as<replies::BoardsResponse>(*value);
      break;
    case 18:
      (void)read_as<replies::PinsResponse>(*value);
      break;
    default:
      sync_server(*value, data[0] & 0x80);
      break;
  }
  return 0;
}
