// The service's list and single reads.
#include <variant>

#include "nuvolk/client/with_refresh.h"

namespace tuvel_nuvolk::client {
namespace {

using Cursor = std::optional<std::int64_t>;
using Limit = std::optional<std::uint64_t>;

// "/users/{id}" + `by_id`, or "/{urlname}" + `by_name`.
std::string user_path(const UserKey& user, std::string_view by_id, std::string_view by_name) {
  // User id 7 with "/raw_boards" gives "/users/7/raw_boards", and urlname "ann" with "/" gives
  // "/ann/". Only the urlname is free text, so only it goes through path_segment.
  if (const auto* id = std::get_if<UserKey::Id>(&user.value)) {
    return "/users/" + std::to_string(id->id) + std::string(by_id);
  }
  return "/" + path_segment(std::get<UserKey::Urlname>(user.value).urlname) + std::string(by_name);
}

// Returns the query without a leading "?", which InnerClient::get adds.
std::string query_of(std::string_view key, std::int64_t id) {
  QueryString query;
  query.push(key, std::to_string(id));
  return query.str();
}

}  // namespace

// The path and the request are made inside the lambda, so each run of it reads the stored token
// afresh. It captures the parameters by reference and must not be kept beyond this call; the same
// holds for the other methods here.
ApiResult Client::get_user_boards(const UserKey& user, Cursor cursor, Limit limit) const {
  return with_refresh([&] {
    return inner_.get_paged(user_path(user, "/raw_boards", "/"), cursor, limit, true);
  });
}

// The one list read here that leaves the paging direction to the caller. User id 7, cursor 90,
// limit 20 and use_max on ask for "/users/7/raw_pins" with max=90, limit=20 and file=true; with
// use_max off the cursor goes out as "since", which is 0 when there is no cursor.
ApiResult Client::get_user_pins(const UserKey& user, Cursor cursor, Limit limit,
                                bool use_max) const {
  return with_refresh([&] {
    return inner_.get_paged(user_path(user, "/raw_pins", "/pins"), cursor, limit, use_max,
                            {{"file", "true"}});
  });
}

ApiResult Client::get_user_likes(const UserKey& user, Cursor cursor, Limit limit) const {
  return with_refresh([&] {
    return inner_.get_paged(user_path(user, "/likes", "/likes"), cursor, limit, true);
  });
}

ApiResult Client::get_all_pins(Cursor cursor, Limit limit) const {
  return with_refresh([&] { return inner_.get_paged("/all", cursor, limit, true); });
}

// The builder strips the leading slash and puts one back, so this reads the root of the host, with
// any query directly after that slash.
ApiResult Client::get_home_pins(Cursor cursor, Limit limit) const {
  return with_refresh([&] { return inner_.get_paged("/", cursor, limit, true); });
}

// The closing "/" belongs to the path and stands before the query: name "x" with limit 20 asks for
// "/explore/x/?limit=20".
ApiResult Client::get_explore(std::string_view name, Cursor cursor, Limit limit) const {
  return with_refresh([&] {
    return inner_.get_paged("/explore/" + path_segment(name) + "/", cursor, limit, true);
  });
}

ApiResult Client::get_board_pins(std::int64_t board_id, Cursor cursor, Limit limit) const {
  return with_refresh([&] {
    return inner_.get_paged("/boards/" + std::to_string(board_id) + "/pins", cursor, limit, true);
  });
}

// The path names no user, so the access token sent is what tells the service whose boards are
// meant.
ApiResult Client::get_current_user_boards() const {
  return with_refresh([&] { return inner_.get("/last_boards"); });
}

ApiResult Client::get_pin(std::int64_t pin_id) const {
  return with_refresh([&] { return inner_.get("/pins/" + std::to_string(pin_id) + "/raw"); });
}

// Here the id travels in the query, "/pins/deleted?pin_id=5", not in the path as in get_pin.
ApiResult Client::get_deleted_pin(std::int64_t pin_id) const {
  return with_refresh([&] { return inner_.get("/pins/deleted", query_of("pin_id", pin_id)); });
}

ApiResult Client::get_board(std::int64_t board_id) const {
  return with_refresh([&] { return inner_.get("/boards/" + std::to_string(board_id) + "/"); });
}

ApiResult Client::get_deleted_board(std::int64_t board_id) const {
  return with_refresh(
      [&] { return inner_.get("/boards/deleted", query_of("board_id", board_id)); });
}

ApiResult Client::get_user_by_urlname(std::string_view urlname) const {
  return with_refresh([&] { return inner_.get("/" + path_segment(urlname) + "/profile"); });
}

ApiResult Client::get_user_collections(std::int64_t user_id) const {
  return with_refresh(
      [&] { return inner_.get("/users/" + std::to_string(user_id) + "/collections"); });
}

ApiResult Client::get_collection(std::int64_t collection_id) const {
  return with_refresh(
      [&] { return inner_.get("/collections/" + std::to_string(collection_id) + "/"); });
}

}  // namespace tuvel_nuvolk::client
