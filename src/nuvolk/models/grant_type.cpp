#include "nuvolk/models/grant_type.h"

namespace tuvel_nuvolk::models {

json::Result<GrantType> GrantType::deserialize(json::Value&& value) {
  return kGrantTypeReader.read(std::move(value));
}

}  // namespace tuvel_nuvolk::models
