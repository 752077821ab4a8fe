#pragma once

// The state tree as a front end keeps it: every change of the core's "sync" notifications
// applied in order. Objects are kept as ordered maps, since a pins page's branch grows to one
// member per loaded pin and every "sync" merges into it.

#include <map>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace tuvel_soak {

namespace json = tuvel_base::json;

struct Node {
  bool is_object = false;
  json::Value leaf;  // when not an object (arrays and scalars)
  std::map<std::string, Node, std::less<>> members;

  static Node from(const json::Value& value);
  // The value with its members in ascending order of their names.
  json::Value to_value() const;
  const Node* find(std::string_view key) const;
};

class StateTree {
 public:
  StateTree() { root_.is_object = true; }

  // Applies one change {"path", "type", "value"}; the error says why it cannot be applied (an
  // unknown type, a concat or conj onto something that is no array, a merge of a non-object).
  std::string apply(const json::Value& change);

  // The node at the path; none when there is none.
  const Node* node(std::string_view path) const;
  // The value at the path; null when there is none.
  json::Value value(std::string_view path) const;

 private:
  Node root_;
};

// The member `key` of an object; null when the value is no object or lacks it.
const json::Value& member(const json::Value& value, std::string_view key);

}  // namespace tuvel_soak
