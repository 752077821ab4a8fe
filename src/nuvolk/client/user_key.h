#pragma once

// The user whose boards, pins or likes a list request names: by id or by urlname.

#include <cstdint>
#include <string>
#include <variant>

namespace tuvel_nuvolk::client {

struct UserKey {
  struct Id {
    std::int64_t id;
  };
  struct Urlname {
    std::string urlname;
  };
  std::variant<Id, Urlname> value;

  static UserKey id(std::int64_t id) { return UserKey{Id{id}}; }
  static UserKey urlname(std::string urlname) { return UserKey{Urlname{std::move(urlname)}}; }
};

}  // namespace tuvel_nuvolk::client
