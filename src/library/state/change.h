#pragma once

// One edit of the front end's state tree: an operation on a slash-separated path ("/boards",
// "/props/~i3"). The path is passed on as it is; the writers choose it.

#include <string>
#include <variant>

#include "base/json/value.h"

namespace tuvel_library {

namespace json = tuvel_base::json;

// The kinds have no member initializers (see LibraryStatus); value-initialise them.
struct Change {
  // Puts the value at the path, replacing what was there.
  struct Assoc {
    std::string path;
    json::Value value;
    bool operator==(const Assoc&) const = default;
  };
  // Removes the entry at the path.
  struct Dissoc {
    std::string path;
    bool operator==(const Dissoc&) const = default;
  };
  // Merges the object's members into the object at the path.
  struct Merge {
    std::string path;
    json::Value value;
    bool operator==(const Merge&) const = default;
  };
  // Appends the array's items to the array at the path.
  struct Concat {
    std::string path;
    json::Value value;
    bool operator==(const Concat&) const = default;
  };
  // Appends the value as one item to the array at the path.
  struct Conj {
    std::string path;
    json::Value value;
    bool operator==(const Conj&) const = default;
  };

  std::variant<Assoc, Dissoc, Merge, Concat, Conj> value;

  bool operator==(const Change&) const = default;

  // {"path", "type", "value"}; a dissoc has no "value" at all.
  json::Value serialize() const;
};

}  // namespace tuvel_library
