/*
 * Mirrors a JSON state by applying path-addressed changes to a tree of nodes, in the order the
 * caller hands them over. A change's path is split into keys, the parents are walked and made
 * where needed, and the last key is then removed, replaced, merged into or appended to. Object
 * members live in maps while arrays and scalars stay whole in a leaf, so a path reaches into
 * objects only. Reads walk the same keys without creating anything and turn the node they find
 * back into JSON.
 */
#include "soak/state_tree.h"

#include <vector>

namespace tuvel_soak {
namespace {

// Shared by every failed lookup in member(), which returns a reference and so needs a null that
// outlives the call.
const json::Value kNull;

// Slashes only separate: "/a//b/" gives "a" and "b", while "" and "/" give no keys. The views
// point into the path's own characters and must not outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const auto end = path.find('/');
    out.push_back(path.substr(0, end));
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  return out;
}

std::string_view text(const json::Value& value) {
  const std::string* s = value.if_string();
  return s == nullptr ? std::string_view() : std::string_view(*s);
}

Node& child(Node& parent, std::string_view key) {
  auto found = parent.members.find(key);
  if (found == parent.members.end()) found = parent.members.emplace(std::string(key), Node{}).first;
  return found->second;
}

}  // namespace

// Recurses through objects only: an object inside an array stays part of the leaf. A name that
// came twice would keep its last value.
Node Node::from(const json::Value& value) {
  Node out;
  if (const json::Object* object = value.if_object()) {
    out.is_object = true;
    for (const auto& m : object->members()) out.members.insert_or_assign(m.key, from(m.value));
  } else {
    out.leaf = value;
  }
  return out;
}

json::Value Node::to_value() const {
  if (!is_object) return leaf;
  json::Object out;
  out.reserve(members.size());
  for (const auto& [key, node] : members) out.emplace_back(key, node.to_value());
  return out;
}

const Node* Node::find(std::string_view key) const {
  if (!is_object) return nullptr;
  const auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

const json::Value& member(const json::Value& value, std::string_view key) {
  const json::Object* object = value.if_object();
  const json::Value* found = object == nullptr ? nullptr : object->find(key);
  return found == nullptr ? kNull : *found;
}

const Node* StateTree::node(std::string_view path) const {
  const Node* node = &root_;
  for (std::string_view key : segments(path)) {
    node = node->find(key);
    if (node == nullptr) return nullptr;
  }
  return node;
}

json::Value StateTree::value(std::string_view path) const {
  const Node* found = node(path);
  return found == nullptr ? json::Value(nullptr) : found->to_value();
}

std::string StateTree::apply(const json::Value& change) {
  const std::string_view type = text(member(change, "type"));
  const std::vector<std::string_view> keys = segments(text(member(change, "path")));
  const json::Value& value = member(change, "value");
  if (keys.empty()) return "a change without a path";
  // The parent object, made where it is missing (a front end's tree grows as it is written).
  Node* parent = &root_;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    // A leaf in the way gives place to an empty object: with "a" holding 5, an assoc at "a/b"
    // drops the 5.
    if (!parent->is_object) *parent = Node{.is_object = true};
    parent = &child(*parent, keys[i]);
  }
  if (!parent->is_object) *parent = Node{.is_object = true};
  const std::string_view key = keys.back();
  if (type == "dissoc") {
    if (auto found = parent->members.find(key); found != parent->members.end()) {
      parent->members.erase(found);
    }
    return {};
  }
  if (type == "assoc") {
    // Replaces the whole subtree, so members the new value lacks are gone, unlike after a merge.
    child(*parent, key) = Node::from(value);
    return {};
  }
  Node& target = child(*parent, key);
  if (type == "merge") {
    const json::Object* object = value.if_object();
    if (object == nullptr) return "a merge of a value that is no object";
    if (!target.is_object) target = Node{.is_object = true};
    // The merge is one level deep: {"a":{"y":2}} merged into {"a":{"x":1}} leaves "a" with "y"
    // alone.
    for (const auto& m : object->members())
      target.members.insert_or_assign(m.key, Node::from(m.value));
    return {};
  }
  if (type == "concat" || type == "conj") {
    // A null target starts as an empty array, so the first append needs no assoc before it.
    if (!target.is_object && target.leaf.is_null()) target.leaf = json::Array{};
    json::Array* array = target.leaf.if_array();
    if (target.is_object || array == nullptr) {
      return "a " + std::string(type) + " onto a value that is no array";
    }
    // Onto [1], the value [2,3] gives [1,[2,3]] by conj and [1,2,3] by concat.
    if (type == "conj") {
      array->push_back(value);
    } else {
      if (value.if_array() == nullptr) return "a concat of a value that is no array";
      array->insert(array->end(), value.if_array()->begin(), value.if_array()->end());
    }
    return {};
  }
  return "an unknown change type \"" + std::string(type) + "\"";
}

}  // namespace tuvel_soak
