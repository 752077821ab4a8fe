/*
 * Looks up object members by a linear scan in list order, so among repeated keys the first one
 * counts.
 */
#include "base/json/value.h"

namespace tuvel_base::json {

void Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  // Appending may reallocate the list, which invalidates pointers from an earlier find().
  emplace_back(std::move(key), std::move(value));
}

const Value* Object::find(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (Member& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

}  // namespace tuvel_base::json
